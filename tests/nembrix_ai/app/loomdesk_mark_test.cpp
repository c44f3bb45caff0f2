#include "nembrix_ai/app/loomdesk_mark.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace

TEST(LoomdeskMark, PlacedAtTopCentredAndScaledToTheShorterSide) {
    const qreal s = 50.0 / 654;
    const QRectF wide = LoomdeskMark::bodyPath(QRectF(0, 0, 100, 50)).boundingRect();
    EXPECT_NEAR(wide.height(), 50, 1e-9);
    EXPECT_NEAR(wide.width(), 651 * s, 1e-9);
    EXPECT_NEAR(wide.left(), (100 - 651 * s) / 2, 1e-9);
    EXPECT_NEAR(wide.top(), 0, 1e-9);

    const QRectF tall = LoomdeskMark::bodyPath(QRectF(0, 0, 50, 100)).boundingRect();
    EXPECT_NEAR(tall.width(), 50 * 651.0 / 654, 1e-9);
    EXPECT_NEAR(tall.left(), (50 - 651 * s) / 2, 1e-9);
    EXPECT_NEAR(tall.top(), 0, 1e-9);
    EXPECT_NEAR(tall.bottom(), 50, 1e-9);
}

TEST(LoomdeskMark, HoleStaysEmptyAndAccentKeepsItsColour) {
    LoomdeskMark mark(654, QColor(Qt::red));
    const QImage image = render(mark);
    // Design points shifted by the design box's corner (190, 173); scale 1.
    const auto at = [&](int x, int y) { return image.pixelColor(x - 190 + 1, y - 173); };
    EXPECT_EQ(at(250, 500), QColor(Qt::red));              // body, left of the hole
    EXPECT_EQ(at(700, 300).alpha(), 0);                    // inside the hole
    EXPECT_EQ(at(400, 460), QColor::fromRgb(0x3087CE));   // accent bar
    EXPECT_EQ(at(800, 800).alpha(), 0);                    // outside, under the cut corner
}

TEST(LoomdeskMark, BodyColourPrecedence) {
    LoomdeskMark alone(40);
    EXPECT_EQ(alone.bodyColor(), QColor::fromRgb(0x0B0D0F));

    QWidget whiteText;
    QPalette palette = whiteText.palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    whiteText.setPalette(palette);
    auto* inside = new LoomdeskMark(40, std::nullopt, &whiteText);
    EXPECT_EQ(inside->bodyColor(), QColor(Qt::white));

    auto* given = new LoomdeskMark(40, QColor(Qt::green), &whiteText);
    EXPECT_EQ(given->bodyColor(), QColor(Qt::green));

    inside->resize(40, 40);
    const QImage image = render(*inside);
    const qreal s = 40.0 / 654;
    const QPoint accent(qRound((400 - 190) * s + (40 - 651 * s) / 2), qRound((460 - 173) * s));
    EXPECT_EQ(image.pixelColor(accent), QColor::fromRgb(0x3087CE));
}
