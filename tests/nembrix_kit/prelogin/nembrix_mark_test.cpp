#include "nembrix_kit/prelogin/nembrix_mark.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage render(double size, const QColor &ink) {
    const int side = int(size);
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    NembrixMark::paintMark(p, size, ink);
    return img;
}

QPointF toBox(QPointF design, double size) { return design * (size / NembrixMark::designWidth); }

} // namespace

TEST(NembrixMark, PartsAreShrunkAboutTheirAnchors) {
    const auto parts = NembrixMark::parts();
    struct Case {
        int part;
        QPointF first; // the design's first point, before shrinking
        QPointF anchor;
    };
    const Case cases[] = {
        {0, {67.5, 59.12}, {101.63, 66.67}},
        {1, {34.16, 25.79}, {101.67, 0}},
        {2, {34.18, 40.88}, {0, 33.33}},
        {3, {67.51, 74.21}, {0, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.part);
        const QPointF got = parts[size_t(c.part)].elementAt(0);
        const QPointF want = c.anchor + (c.first - c.anchor) * 0.92;
        EXPECT_NEAR(got.x(), want.x(), 1e-9);
        EXPECT_NEAR(got.y(), want.y(), 1e-9);
    }
    // At size 16: scale 16 / 101.67, and part 1 starts at (11.052, 9.399).
    const QPointF p = toBox(parts[0].elementAt(0), 16);
    EXPECT_NEAR(16 / NembrixMark::designWidth, 0.157372, 1e-6);
    EXPECT_NEAR(p.x(), 11.052, 5e-4);
    EXPECT_NEAR(p.y(), 9.399, 5e-4);
    // Each part ends where it began (arcs land on the stated end points).
    for (const QPainterPath &part : parts) {
        const QPointF last = part.elementAt(part.elementCount() - 1);
        EXPECT_NEAR(QLineF(last, part.elementAt(0)).length(), 0.0, 1e-6);
    }
}

TEST(NembrixMark, DrawingIsAsWideAsTheBoxAndFlushWithItsTop) {
    QRectF bounds;
    for (const QPainterPath &part : NembrixMark::parts()) bounds |= part.boundingRect();
    const double s = 16 / NembrixMark::designWidth;
    EXPECT_NEAR(bounds.left() * s, 0.0, 1e-3);
    EXPECT_NEAR(bounds.top() * s, 0.0, 1e-3);
    EXPECT_NEAR(bounds.right() * s, 16.0, 1e-3);
    EXPECT_NEAR(bounds.bottom() * s, 15.737, 1e-3);
    // The wings' long arcs follow the lenses' sides: the rounded outer corners bulge
    // no further than the design box.
    EXPECT_LE(bounds.right(), NembrixMark::designWidth + 1e-9);
}

TEST(NembrixMark, InkFollowsTheThemeAccentDoesNot) {
    const auto parts = NembrixMark::parts();
    // A point well inside each part, found in design units and checked against the path.
    const QPointF inside[4] = {{88, 58}, {60, 12}, {14, 44}, {45, 90}};
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(parts[size_t(i)].contains(inside[i])) << "part " << i + 1;

    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const QImage img = render(160, NembrixMark::inkFor(dark));
        for (int i = 0; i < 4; ++i) {
            const QPoint at = toBox(inside[i], 160).toPoint();
            const QColor got = img.pixelColor(at);
            const QColor want = i % 2 == 0 ? NembrixMark::accentColor() : NembrixMark::inkFor(dark);
            EXPECT_NEAR(got.alpha(), want.alpha(), 1) << "part " << i + 1;
            EXPECT_NEAR(got.red(), want.red(), 2) << "part " << i + 1;
            EXPECT_NEAR(got.green(), want.green(), 2) << "part " << i + 1;
            EXPECT_NEAR(got.blue(), want.blue(), 2) << "part " << i + 1;
        }
    }
    EXPECT_EQ(NembrixMark::inkFor(false), QColor(0x0F, 0x17, 0x2A));
    EXPECT_EQ(NembrixMark::inkFor(true), QColor(Qt::white));
    EXPECT_EQ(NembrixMark::accentColor().rgb() & 0xFFFFFF, 0x0072CEu);
    EXPECT_NEAR(NembrixMark::accentColor().alphaF(), 0.8, 1e-3);
}

TEST(NembrixMark, GapsOpenBetweenTheParts) {
    // Where the lens and the wing meet in the full design, the shrunk parts leave a gap.
    const auto parts = NembrixMark::parts();
    const QPointF seam(95.19, 39.68); // mid-arc of the curve parts 1 and 2 share, before shrinking
    EXPECT_FALSE(parts[0].contains(seam));
    EXPECT_FALSE(parts[1].contains(seam));
}
