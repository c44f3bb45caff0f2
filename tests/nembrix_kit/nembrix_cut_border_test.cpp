#include "nembrix_kit/nembrix_cut_border.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<QPointF> points(const QPainterPath &path) {
    std::vector<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i) out.push_back(path.elementAt(i));
    return out;
}

// The six points in order; points that coincide with their neighbour (a cut of 0) are
// one vertex of the path.
void expectPoints(const QPainterPath &path, const std::vector<QPointF> &six) {
    std::vector<QPointF> expected;
    for (const QPointF &p : six)
        if (expected.empty() || expected.back() != p) expected.push_back(p);
    if (expected.size() > 1 && expected.back() == expected.front()) expected.pop_back();
    auto got = points(path);
    // Closed back onto the first point; nothing more.
    ASSERT_EQ(got.size(), expected.size() + 1);
    EXPECT_EQ(got.back(), got.front());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(got[i].x(), expected[i].x(), 1e-9) << "point " << i;
        EXPECT_NEAR(got[i].y(), expected[i].y(), 1e-9) << "point " << i;
    }
}

NembrixBorderSide solid(double width, double align, QColor color = Qt::black) {
    return {color, width, NembrixBorderSide::Style::solid, align};
}

} // namespace

TEST(NembrixCutBorder, CutsTopLeftAndBottomRightCorners) {
    expectPoints(NembrixCutBorder(8).getOuterPath(QRectF(0, 0, 100, 40)),
                 {{8, 0}, {100, 0}, {100, 32}, {92, 40}, {0, 40}, {0, 8}});
    // The text-field border has the same silhouette.
    expectPoints(NembrixCutInputBorder(8).getOuterPath(QRectF(0, 0, 100, 40)),
                 {{8, 0}, {100, 0}, {100, 32}, {92, 40}, {0, 40}, {0, 8}});
}

TEST(NembrixCutBorder, ClampsTheCut) {
    struct Case {
        double cut;
        QRectF rect;
        std::vector<QPointF> expected;
    };
    const Case cases[] = {
        {8, {0, 0, 10, 10}, {{5, 0}, {10, 0}, {10, 5}, {5, 10}, {0, 10}, {0, 5}}},
        {0, {0, 0, 10, 10}, {{0, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}, {0, 0}}},
        {-3, {0, 0, 10, 10}, {{0, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}, {0, 0}}},
        {14, {10, 20, 200, 20}, {{20, 20}, {210, 20}, {210, 30}, {200, 40}, {10, 40}, {10, 30}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cut);
        expectPoints(nembrixCutPath(c.rect, c.cut), c.expected);
    }
}

TEST(NembrixCutBorder, InsideOutRectStillGivesAPath) {
    // Deflated by 8, a 10 x 10 rect runs from 8 to 2: the cut is held to half of |6|.
    expectPoints(nembrixCutPath(QRectF(0, 0, 10, 10), 20, 8),
                 {{11, 8}, {2, 8}, {2, -1}, {-1, 2}, {8, 2}, {8, 11}});
}

TEST(NembrixCutBorder, InnerPathAndDimensionsFollowTheStrokeInset) {
    const QRectF rect(0, 0, 100, 40);
    struct Case {
        double align;
        double inset;
    };
    for (const Case c : {Case{-1, 2}, Case{0, 1}, Case{1, 0}}) {
        SCOPED_TRACE(c.align);
        const NembrixCutBorder border(8, solid(2, c.align));
        EXPECT_EQ(border.getInnerPath(rect), nembrixCutPath(rect, 8, c.inset));
        EXPECT_EQ(border.dimensions(), QMarginsF(c.inset, c.inset, c.inset, c.inset));
    }
    // A side that draws nothing still narrows the inner path.
    NembrixBorderSide hidden = solid(3, -1);
    hidden.style = NembrixBorderSide::Style::none;
    EXPECT_EQ(NembrixCutBorder(8, hidden).getInnerPath(rect), nembrixCutPath(rect, 8, 3));
    // Only the text-field border reports a negative inset unclamped.
    EXPECT_EQ(NembrixCutBorder(8, solid(2, 3)).dimensions(), QMarginsF());
    EXPECT_EQ(NembrixCutInputBorder(8, solid(2, 3)).dimensions(), QMarginsF(-2, -2, -2, -2));
    EXPECT_TRUE(NembrixCutInputBorder().isOutline());
}

TEST(NembrixCutBorder, PaintsTheStrokeWhereItsAlignmentSays) {
    // A 2-wide inside stroke is centred one pixel outside the rect: along the left edge
    // of a rect starting at x = 10 it covers x in [8, 10).
    QImage img(60, 60, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        NembrixCutBorder(4, solid(2, NembrixBorderSide::alignInside, Qt::red)).paint(p, QRectF(10, 10, 40, 40));
    }
    EXPECT_GT(qAlpha(img.pixel(8, 30)), 200);
    EXPECT_GT(qAlpha(img.pixel(9, 30)), 200);
    EXPECT_EQ(qAlpha(img.pixel(10, 30)), 0);
    EXPECT_EQ(qAlpha(img.pixel(7, 30)), 0);

    // Style none paints nothing at all; so does the input border's label gap: it is ignored.
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        NembrixCutBorder(4, NembrixBorderSide::none()).paint(p, QRectF(10, 10, 40, 40));
    }
    EXPECT_EQ(img, [] {
        QImage blank(60, 60, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }());
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        NembrixCutInputBorder(4, solid(2, 1, Qt::red)).paint(p, QRectF(10, 10, 40, 40), 12.0, 20.0, 1.0);
    }
    EXPECT_GT(qAlpha(img.pixel(20, 11)), 200); // inside the would-be gap, the top line is drawn
}

TEST(NembrixCutBorder, HalfPixelInsideStrokeFollowsTheInflatedRect) {
    const NembrixBorderSide side = solid(0.5, NembrixBorderSide::alignInside);
    // The stroke's centre line is the rect inflated by a quarter pixel.
    EXPECT_DOUBLE_EQ(side.width * side.strokeAlign / 2.0, -0.25);
    expectPoints(nembrixCutPath(QRectF(0, 0, 100, 40), 14, -0.25),
                 {{13.75, -0.25}, {100.25, -0.25}, {100.25, 26.25}, {86.25, 40.25}, {-0.25, 40.25}, {-0.25, 13.75}});
}

TEST(NembrixCutBorder, BlendsOnlyWithItsOwnKindOrNone) {
    const NembrixCutBorder a(8, solid(2, -1, Qt::black));
    const NembrixCutBorder b(22, solid(4, -1, Qt::white));
    const auto mid = b.lerpFrom(&a, 0.5);
    ASSERT_TRUE(mid);
    EXPECT_DOUBLE_EQ(mid->cut(), 15);
    EXPECT_DOUBLE_EQ(mid->side().width, 3);
    EXPECT_EQ(*a.lerpTo(&b, 0.5), *mid);

    // With none: scaled towards zero from either direction.
    EXPECT_EQ(*b.lerpFrom(nullptr, 0.25), b.scale(0.25));
    EXPECT_EQ(*b.lerpTo(nullptr, 0.25), b.scale(0.75));
    EXPECT_DOUBLE_EQ(b.scale(0.25).cut(), 5.5);
    EXPECT_DOUBLE_EQ(b.scale(0.25).side().width, 1);

    // Another kind of border: no result either way.
    const NembrixCutInputBorder field(8, solid(2, -1));
    EXPECT_FALSE(a.lerpFrom(&field, 0.5));
    EXPECT_FALSE(a.lerpTo(&field, 0.5));
    EXPECT_FALSE(field.lerpFrom(&a, 0.5));
    EXPECT_FALSE(field.lerpTo(&a, 0.5));
}

TEST(NembrixCutBorder, EqualityCopiesAndText) {
    const NembrixCutBorder a(8, solid(1, -1, Qt::blue));
    EXPECT_EQ(a.copyWith(), a);
    EXPECT_EQ(qHash(a.copyWith()), qHash(a));
    EXPECT_FALSE(a.copyWith(solid(2, -1)) == a);
    EXPECT_EQ(a.copyWith(solid(2, -1)).cut(), 8);
    // Same cut and side, different class: not equal.
    const NembrixCutInputBorder field(8, solid(1, -1, Qt::blue));
    EXPECT_FALSE(static_cast<const NembrixShapeBorder &>(a) == field);
    EXPECT_EQ(field.copyWith(), field);
    EXPECT_TRUE(a.toString().startsWith("NembrixCutBorder(cut: 8, side: "));
    EXPECT_TRUE(field.toString().startsWith("NembrixCutInputBorder(cut: 8, borderSide: "));
}
