#pragma once
// Small painting helpers shared by the style and the toolkit's own widgets.

#include "toolkit/cut_path.h"
#include "toolkit/theme_data.h"

#include <QColor>
#include <QPainter>

namespace toolkit {

// A soft shadow under a cut shape, approximated by stacked translucent shapes
// (cheap enough for every paint). `elevation` is in logical pixels.
void paintCutShadow(QPainter &p, const QRectF &rect, double cut, double elevation, const QColor &shadow);

// Fills the cut shape of `rect` and strokes its side inside it.
void paintCutShape(QPainter &p, const QRectF &rect, double cut, const QColor &fill, const BorderSide &side = {});

inline QColor withAlphaF(QColor c, double a) {
    c.setAlphaF(c.alphaF() * a);
    return c;
}

// `overlay` at `opacity` laid over `base` (state layers: hover, press).
QColor blend(const QColor &base, const QColor &overlay, double opacity);

} // namespace toolkit
