#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>

class QPainter;

// A soft shadow of a rectangle: offset, Gaussian blur and spread, in logical pixels.
struct NembrixBoxShadow {
    QColor color;
    QPointF offset;
    double blurRadius = 0.0;
    double spreadRadius = 0.0;

    // The Gaussian's standard deviation for a blur radius.
    static double sigmaFor(double blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0.0; }
    // How far the visible shadow reaches beyond the rect it is cast by.
    double reach() const;

    friend bool operator==(const NembrixBoxShadow &, const NembrixBoxShadow &) = default;
};

// Paints `shadow` cast by `rect`. A blurred rectangle is the product of two 1-D
// profiles, so it is computed exactly per pixel rather than by blurring an image;
// `scratch` is reused between calls to avoid an allocation per frame.
void nembrixPaintBoxShadow(QPainter &painter, const QRectF &rect, const NembrixBoxShadow &shadow,
                           QImage *scratch = nullptr);
