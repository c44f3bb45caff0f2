#pragma once

#include "nembrix_kit/nembrix_border_side.h"

#include <QMarginsF>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;
class QBrush;

// The kit's signature outline: `rect` deflated by `inset` (negative inflates) with its
// top-left and bottom-right corners cut at 45 degrees. The cut is clamped to half the
// shorter absolute side, so an inside-out rect still gives a path. Six points, always.
QPainterPath nembrixCutPath(const QRectF &rect, double cut, double inset = 0.0);

// Common ground of the two cut borders, so that blending can tell "none" and
// "another kind of border" apart.
class NembrixShapeBorder {
public:
    virtual ~NembrixShapeBorder() = default;
    virtual bool equals(const NembrixShapeBorder &other) const = 0;
    virtual QString toString() const = 0;

    friend bool operator==(const NembrixShapeBorder &a, const NembrixShapeBorder &b) { return a.equals(b); }
};

// The cut shape of cards, buttons, chips, dialogs, sheets, menus, tiles and boxes.
class NembrixCutBorder : public NembrixShapeBorder {
public:
    explicit NembrixCutBorder(double cut = 8.0, NembrixBorderSide side = NembrixBorderSide::none())
        : side_(side), cut_(cut) {}

    const NembrixBorderSide &side() const { return side_; }
    double cut() const { return cut_; }

    // Corners never mirror, so the text direction is not taken.
    QPainterPath getOuterPath(const QRectF &rect) const { return nembrixCutPath(rect, cut_); }
    QPainterPath getInnerPath(const QRectF &rect) const { return nembrixCutPath(rect, cut_, side_.strokeInset()); }
    void paint(QPainter &painter, const QRectF &rect) const;
    // Fills the outer path; the common way to draw a shaped surface.
    void fill(QPainter &painter, const QRectF &rect, const QBrush &brush) const;
    QMarginsF dimensions() const;

    NembrixCutBorder scale(double t) const;
    // `a` null means "no border". Another kind of border gives no result.
    std::optional<NembrixCutBorder> lerpFrom(const NembrixShapeBorder *a, double t) const;
    std::optional<NembrixCutBorder> lerpTo(const NembrixShapeBorder *b, double t) const;
    NembrixCutBorder copyWith(std::optional<NembrixBorderSide> side = std::nullopt) const {
        return NembrixCutBorder(cut_, side.value_or(side_));
    }

    bool equals(const NembrixShapeBorder &other) const override;
    QString toString() const override;

private:
    NembrixBorderSide side_;
    double cut_;
};

// The same silhouette as the border of text fields: always an outline, drawn whole
// (no gap for a floating label).
class NembrixCutInputBorder : public NembrixShapeBorder {
public:
    explicit NembrixCutInputBorder(double cut = 8.0, NembrixBorderSide borderSide = NembrixBorderSide())
        : borderSide_(borderSide), cut_(cut) {}

    const NembrixBorderSide &borderSide() const { return borderSide_; }
    double cut() const { return cut_; }
    bool isOutline() const { return true; }

    QPainterPath getOuterPath(const QRectF &rect) const { return nembrixCutPath(rect, cut_); }
    QPainterPath getInnerPath(const QRectF &rect) const {
        return nembrixCutPath(rect, cut_, borderSide_.strokeInset());
    }
    // The label gap is accepted and ignored: the outline stays whole.
    void paint(QPainter &painter, const QRectF &rect, std::optional<double> gapStart = std::nullopt,
               double gapExtent = 0.0, double gapPercentage = 0.0) const;
    QMarginsF dimensions() const;

    NembrixCutInputBorder scale(double t) const;
    std::optional<NembrixCutInputBorder> lerpFrom(const NembrixShapeBorder *a, double t) const;
    std::optional<NembrixCutInputBorder> lerpTo(const NembrixShapeBorder *b, double t) const;
    NembrixCutInputBorder copyWith(std::optional<NembrixBorderSide> borderSide = std::nullopt) const {
        return NembrixCutInputBorder(cut_, borderSide.value_or(borderSide_));
    }

    bool equals(const NembrixShapeBorder &other) const override;
    QString toString() const override;

private:
    NembrixBorderSide borderSide_;
    double cut_;
};

size_t qHash(const NembrixCutBorder &b, size_t seed = 0);
size_t qHash(const NembrixCutInputBorder &b, size_t seed = 0);
