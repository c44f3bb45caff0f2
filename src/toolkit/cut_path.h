#pragma once
// The cut-corner outline used by the style and the overlays: a rectangle with
// its top-left and bottom-right corners cut at 45 degrees. The corners do not
// mirror in right-to-left layouts.

#include <QPainterPath>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace toolkit::detail {

inline QPainterPath cutPath(const QRectF &rect, double cut) {
    const QRectF r = rect;
    const double c = std::clamp(cut, 0.0, std::min(std::abs(r.width()), std::abs(r.height())) / 2);
    QPainterPath p;
    p.moveTo(r.left() + c, r.top());
    p.lineTo(r.right(), r.top());
    p.lineTo(r.right(), r.bottom() - c);
    p.lineTo(r.right() - c, r.bottom());
    p.lineTo(r.left(), r.bottom());
    p.lineTo(r.left(), r.top() + c);
    p.closeSubpath();
    return p;
}

} // namespace toolkit::detail
