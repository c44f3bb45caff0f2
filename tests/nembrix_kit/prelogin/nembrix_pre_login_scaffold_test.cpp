#include "nembrix_kit/prelogin/nembrix_pre_login_scaffold.h"

#include "look_fixtures.h"
#include "nembrix_kit/prelogin/nembrix_app_mark_header.h"
#include "support/async_test_util.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

void settle(QWidget &w) {
    w.show();
    testutil::pump(std::chrono::milliseconds(10));
}

} // namespace

TEST(NembrixPreLoginScaffold, HoldsWideContentToMaxWidthAndCentresIt) {
    auto *content = new QLabel("wide");
    content->setMinimumWidth(200);
    content->setFixedHeight(100);
    NembrixPreLoginScaffold page(content, 420);
    page.resize(1000, 800);
    settle(page);
    EXPECT_EQ(content->width(), 420);
    const QPoint centre = content->mapTo(&page, content->rect().center());
    EXPECT_NEAR(centre.x(), 500, 1);
    EXPECT_NEAR(centre.y(), 72 + (800 - 72 - 96) / 2, 1); // centred between the insets
    EXPECT_EQ(page.scrollArea()->verticalScrollBar()->maximum(), 0);

    // A narrow window keeps the side insets of 24.
    page.resize(380, 800);
    settle(page);
    EXPECT_EQ(content->width(), 380 - 48);
    EXPECT_EQ(content->mapTo(&page, QPoint(0, 0)).x(), 24);
}

TEST(NembrixPreLoginScaffold, TallContentScrollsWithItsInsets) {
    auto *content = new QLabel("tall");
    content->setFixedHeight(1000);
    NembrixPreLoginScaffold page(content, 420);
    page.resize(380, 600);
    settle(page);
    QScrollBar *bar = page.scrollArea()->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), 72 + 1000 + 96 - page.scrollArea()->viewport()->height());
    EXPECT_EQ(content->mapTo(page.scrollArea()->widget(), QPoint(0, 0)).y(), 72);
    bar->setValue(bar->maximum());
    testutil::pump(std::chrono::milliseconds(5));
    EXPECT_EQ(content->mapTo(&page, QPoint(0, 1000)).y(), page.height() - 96);
}

TEST(NembrixAppMarkHeader, TileGapAndTitle) {
    auto *mark = new NembrixMark(40);
    auto *title = new QLabel("Loomdesk");
    NembrixAppMarkHeader header(mark, QColor(0x0072CE), title, 56);
    header.resize(300, header.sizeHint().height());
    settle(header);
    EXPECT_EQ(header.tile()->size(), QSize(56, 56));
    EXPECT_EQ(header.tile()->geometry().center().x(), header.width() / 2 - (header.width() % 2 == 0 ? 1 : 0));
    EXPECT_EQ(mark->geometry(), QRect(8, 8, 40, 40)); // centred in the tile
    EXPECT_EQ(title->y(), 56 + 16);
    EXPECT_EQ(title->font().pixelSize(), 20);
    EXPECT_EQ(title->font().weight(), QFont::DemiBold);
    EXPECT_EQ(title->alignment(), Qt::AlignCenter);
    EXPECT_EQ(header.sizeHint().height(), 56 + 16 + title->sizeHint().height());

    // The tile's top-left and bottom-right corners are cut by 14, the others square.
    QImage img(56, 56, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    header.tile()->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(img.pixel(53, 53)), 0);
    EXPECT_EQ(img.pixel(1, 54) | 0xFF000000, QColor(0x0072CE).rgb());
    EXPECT_EQ(img.pixel(54, 1) | 0xFF000000, QColor(0x0072CE).rgb());
}
