#include "toolkit/wrap_layout.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

#include <vector>

using namespace toolkit;

namespace {

struct Chip : QWidget {
    QSize hint;
    Chip(QSize h, QWidget *parent) : QWidget(parent), hint(h) { setMinimumSize(h); }
    QSize sizeHint() const override { return hint; }
};

// Chips of fixed sizes in a container of the given direction.
struct Row {
    QWidget host;
    WrapLayout *layout;
    std::vector<QWidget *> chips;
    explicit Row(std::vector<QSize> sizes, Qt::LayoutDirection direction = Qt::LeftToRight) {
        host.setLayoutDirection(direction);
        layout = new WrapLayout(&host, 8, 8);
        for (QSize s : sizes) {
            auto *chip = new Chip(s, &host);
            layout->addWidget(chip);
            chips.push_back(chip);
        }
    }
    std::vector<QRect> placeAt(int width) {
        layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width)));
        std::vector<QRect> out;
        for (QWidget *c : chips) out.push_back(c->geometry());
        return out;
    }
};

QRect mirrored(const QRect &r, int width) {
    return QRect(width - r.x() - r.width(), r.y(), r.width(), r.height());
}

} // namespace

TEST(WrapLayout, FlowsOntoTheNextLineFromTheLeadingEdgeInBothDirections) {
    const std::vector<QSize> sizes{{60, 30}, {80, 30}, {50, 40}, {100, 30}};
    struct Case {
        int width;
        std::vector<QRect> ltr; // left-to-right positions; right to left mirrors them
        int height;
    } cases[] = {
        // 60 + 8 + 80 + 8 + 50 = 206 > 200: the third chip starts line two, 8 under the first line.
        {200, {{0, 0, 60, 30}, {68, 0, 80, 30}, {0, 38, 50, 40}, {58, 38, 100, 30}}, 78},
        // Three fit; the fourth wraps under a line as tall as its tallest chip (40).
        {300, {{0, 0, 60, 30}, {68, 0, 80, 30}, {156, 0, 50, 40}, {0, 48, 100, 30}}, 78},
        // Wide enough for all: one line.
        {400, {{0, 0, 60, 30}, {68, 0, 80, 30}, {156, 0, 50, 40}, {214, 0, 100, 30}}, 40},
    };
    for (const Case &c : cases) {
        Row ltr(sizes), rtl(sizes, Qt::RightToLeft);
        EXPECT_EQ(ltr.layout->heightForWidth(c.width), c.height) << c.width;
        EXPECT_EQ(ltr.placeAt(c.width), c.ltr) << c.width;
        std::vector<QRect> expectRtl;
        for (const QRect &r : c.ltr) expectRtl.push_back(mirrored(r, c.width));
        EXPECT_EQ(rtl.placeAt(c.width), expectRtl) << c.width;
    }
}

TEST(WrapLayout, SkipsHiddenItemsNarrowsOversizedOnesKeepsToItsMaximumWidthAndCentres) {
    Row row({{60, 30}, {80, 30}, {300, 30}, {40, 30}});
    row.chips[1]->hide();
    row.chips[2]->setMinimumWidth(0); // a chip that may shrink (its label elides)
    const auto placed = row.placeAt(200);
    EXPECT_EQ(placed[0], QRect(0, 0, 60, 30));
    EXPECT_EQ(placed[2], QRect(0, 38, 200, 30)) << "its own line, as wide as the row";
    EXPECT_EQ(placed[3], QRect(0, 76, 40, 30));
    EXPECT_EQ(row.layout->heightForWidth(200), 106);

    // A row narrower than its column is as tall as its own width needs.
    QWidget column;
    auto *box = new QVBoxLayout(&column);
    box->setContentsMargins(0, 0, 0, 0);
    auto *limited = new QWidget;
    auto *flow = new WrapLayout(limited, 8, 8);
    for (QSize s : {QSize(60, 30), QSize(80, 30), QSize(50, 40)}) flow->addWidget(new Chip(s, limited));
    limited->setMaximumWidth(150);
    box->addWidget(limited);
    EXPECT_EQ(box->heightForWidth(400), 78) << "two lines at 150, not one at 400";

    Row centred({{60, 30}, {80, 30}});
    centred.layout->setCentered(true);
    EXPECT_EQ(centred.placeAt(300), (std::vector<QRect>{{76, 0, 60, 30}, {144, 0, 80, 30}}));
    EXPECT_EQ(centred.layout->sizeHint(), QSize(148, 30));
}
