#include "toolkit/painting.h"

namespace toolkit {

void paintCutShadow(QPainter &p, const QRectF &rect, double cut, double elevation, const QColor &shadow) {
    if (elevation <= 0 || !shadow.isValid()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const int steps = std::clamp(int(elevation * 2.5), 2, 14);
    const double dy = elevation * 0.6;
    for (int i = steps; i >= 1; --i) {
        const double grow = elevation * 1.2 * i / steps;
        const double a = 0.10 * (1.0 - double(i) / (steps + 1)) * std::min(1.0, 4.0 / steps + 0.3);
        QColor c = shadow;
        c.setAlphaF(std::min(1.0, shadow.alphaF() * a));
        p.setBrush(c);
        p.drawPath(detail::cutPath(rect.adjusted(-grow * 0.6, -grow * 0.4 + dy, grow * 0.6, grow + dy * 0.4),
                                   cut + grow * 0.4));
    }
    p.restore();
}

void paintCutShape(QPainter &p, const QRectF &rect, double cut, const QColor &fill, const BorderSide &side) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (fill.isValid() && fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(detail::cutPath(rect, cut));
    }
    if (side.solid && side.width > 0 && side.color.isValid()) {
        const double inset = side.width / 2;
        QPen pen(side.color, side.width);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Stroke inside the shape so the outline never leaves the widget.
        p.drawPath(detail::cutPath(rect.adjusted(inset, inset, -inset, -inset), std::max(0.0, cut - inset * 0.41)));
    }
    p.restore();
}

QColor blend(const QColor &base, const QColor &overlay, double opacity) {
    if (!base.isValid() || base.alpha() == 0) return withAlphaF(overlay, opacity);
    const double a = overlay.alphaF() * opacity;
    QColor c;
    c.setRgbF(base.redF() + (overlay.redF() - base.redF()) * a, base.greenF() + (overlay.greenF() - base.greenF()) * a,
              base.blueF() + (overlay.blueF() - base.blueF()) * a, base.alphaF());
    return c;
}

} // namespace toolkit
