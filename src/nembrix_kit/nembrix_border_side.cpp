#include "nembrix_kit/nembrix_border_side.h"

#include <algorithm>

namespace {

double mix(double a, double b, double t) { return a + (b - a) * t; }

QColor mixColor(const QColor &a, const QColor &b, double t) {
    const QColor ca = a.toRgb(), cb = b.toRgb();
    return QColor::fromRgbF(float(mix(ca.redF(), cb.redF(), t)), float(mix(ca.greenF(), cb.greenF(), t)),
                            float(mix(ca.blueF(), cb.blueF(), t)), float(mix(ca.alphaF(), cb.alphaF(), t)));
}

// A side without a stroke blends as its colour made fully transparent.
QColor visibleColor(const NembrixBorderSide &s) {
    if (s.style == NembrixBorderSide::Style::solid) return s.color;
    QColor c = s.color;
    c.setAlpha(0);
    return c;
}

} // namespace

NembrixBorderSide NembrixBorderSide::scale(double t) const {
    NembrixBorderSide s = *this;
    s.width = std::max(0.0, width * t);
    if (t <= 0.0) s.style = Style::none;
    return s;
}

NembrixBorderSide NembrixBorderSide::lerp(const NembrixBorderSide &a, const NembrixBorderSide &b, double t) {
    if (t == 0.0) return a;
    if (t == 1.0) return b;
    const double width = mix(a.width, b.width, t);
    if (width < 0.0) return none();
    NembrixBorderSide s;
    s.width = width;
    s.strokeAlign = mix(a.strokeAlign, b.strokeAlign, t);
    if (a.style == b.style) {
        s.style = a.style;
        s.color = mixColor(a.color, b.color, t);
    } else {
        s.style = Style::solid;
        s.color = mixColor(visibleColor(a), visibleColor(b), t);
    }
    return s;
}

QString NembrixBorderSide::toString() const {
    return QStringLiteral("BorderSide(%1, %2, %3, align: %4)")
        .arg(color.name(QColor::HexArgb))
        .arg(width)
        .arg(style == Style::solid ? QStringLiteral("solid") : QStringLiteral("none"))
        .arg(strokeAlign);
}
