#pragma once

#include <QColor>
#include <QString>

// The outline of a shape: colour, width, style and where the stroke sits
// relative to the shape's edge (-1 inside, 0 centred, +1 outside).
struct NembrixBorderSide {
    enum class Style { none, solid };

    static constexpr double alignInside = -1.0;
    static constexpr double alignCenter = 0.0;
    static constexpr double alignOutside = 1.0;

    QColor color = QColor(0, 0, 0);
    double width = 1.0;
    Style style = Style::solid;
    double strokeAlign = alignInside;

    // No outline at all: the default of most cut shapes.
    static NembrixBorderSide none() { return {QColor(0, 0, 0), 0.0, Style::none, alignInside}; }

    // How far the shape's inner edge lies inside its outer edge.
    double strokeInset() const { return width * (1.0 - (strokeAlign + 1.0) / 2.0); }

    NembrixBorderSide scale(double t) const;
    static NembrixBorderSide lerp(const NembrixBorderSide &a, const NembrixBorderSide &b, double t);

    friend bool operator==(const NembrixBorderSide &a, const NembrixBorderSide &b) {
        return a.color == b.color && a.width == b.width && a.style == b.style &&
               a.strokeAlign == b.strokeAlign;
    }

    QString toString() const;
};
