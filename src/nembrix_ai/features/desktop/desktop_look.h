#pragma once
// Shapes and colours of the desktop views, taken from the widget's palette.

#include <QColor>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>

namespace desktop_look {

// Top-left and bottom-right corners cut at 45 degrees.
inline QPainterPath cutCorners(const QRectF& r, qreal cut) {
    QPainterPath p;
    p.moveTo(r.left() + cut, r.top());
    p.lineTo(r.right(), r.top());
    p.lineTo(r.right(), r.bottom() - cut);
    p.lineTo(r.right() - cut, r.bottom());
    p.lineTo(r.left(), r.bottom());
    p.lineTo(r.left(), r.top() + cut);
    p.closeSubpath();
    return p;
}

inline bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

inline QColor surface(const QPalette& palette) { return palette.color(QPalette::Base); }
inline QColor outline(const QPalette& palette) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.14);
    return c;
}
inline QColor muted(const QPalette& palette) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.62);
    return c;
}
inline QColor error(const QPalette& palette) {
    return isDark(palette) ? QColor(0xF2, 0xB8, 0xB5) : QColor(0xB3, 0x26, 0x1E);
}

} // namespace desktop_look
