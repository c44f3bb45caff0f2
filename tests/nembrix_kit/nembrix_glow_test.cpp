#include "nembrix_kit/nembrix_glow.h"

#include "support/async_test_util.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Expected {
    double dx, dy, blur, opacity;
};

void expectShadow(const NembrixBoxShadow &s, const Expected &e) {
    EXPECT_NEAR(s.offset.x(), e.dx, 1e-9);
    EXPECT_NEAR(s.offset.y(), e.dy, 1e-9);
    EXPECT_NEAR(s.blurRadius, e.blur, 1e-9);
    EXPECT_NEAR(s.color.alphaF(), e.opacity, 1e-4);
    EXPECT_EQ(s.spreadRadius, 0.0);
}

// Counts the events that would mean a relayout, and the halo's paints.
class EventCounter : public QObject {
public:
    int layoutRequests = 0, resizes = 0, paints = 0;
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::LayoutRequest) ++layoutRequests;
        if (e->type() == QEvent::Resize) ++resizes;
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

} // namespace

TEST(NembrixGlow, ShadowTableAtKeyframesAndBetween) {
    struct Case {
        bool dark;
        double v;
        Expected first, second;
    };
    const Case cases[] = {
        {false, 0.0, {0, 6, 18, 0.14}, {0, 18, 38, 0.10}},
        {true, 0.0, {0, 6, 18, 0.182}, {0, 18, 38, 0.13}},
        {false, 0.5, {0.5, 8.5, 22, 0.175}, {1, 23, 44, 0.13}},
        {true, 0.5, {0.5, 8.5, 22, 0.2275}, {1, 23, 44, 0.169}},
        {false, 1.0 / 3.0, {-8, 10, 24, 0.20}, {12, 24, 46, 0.11}},
        {true, 1.0 / 3.0, {-8, 10, 24, 0.26}, {12, 24, 46, 0.143}},
        {false, 2.0 / 3.0, {9, 7, 20, 0.15}, {-10, 22, 42, 0.15}},
        {false, 1.0, {0, 6, 18, 0.14}, {0, 18, 38, 0.10}},     // a lap ends where it began
        {false, 5.0 / 6.0, {4.5, 6.5, 19, 0.145}, {-5, 20, 40, 0.125}}, // back towards keyframe 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "dark " << c.dark << " v " << c.v);
        const auto s = NembrixGlow::shadows(c.dark, c.v);
        expectShadow(s[1], c.first);
        expectShadow(s[2], c.second);
        EXPECT_EQ(s[1].color.rgb() & 0xFFFFFF, 0x30B5F8u);
    }
    const auto light = NembrixGlow::shadows(false, 0.3);
    EXPECT_EQ(light[0].color.rgb() & 0xFFFFFF, 0x0F172Au);
    expectShadow(light[0], {0, 1, 1, 0.05});
    const auto dark = NembrixGlow::shadows(true, 0.3);
    EXPECT_EQ(dark[0].color.rgb() & 0xFFFFFF, 0x93C8EEu);
    expectShadow(dark[0], {0, 0, 0.5, 0.3});
}

TEST(NembrixGlow, ReducedMotionStopsTheLoopAndShowsPhaseZero) {
    QWidget host;
    host.resize(300, 300);
    auto *glow = new NembrixGlow(new QLabel("tile"), &host);
    glow->setGeometry(100, 100, 64, 64);
    host.show();
    EXPECT_TRUE(glow->isRunning());

    glow->setPhase(0.4);
    glow->setReduceMotion(true);
    EXPECT_FALSE(glow->isRunning());
    EXPECT_EQ(glow->paintedPhase(), 0.0); // phase-0 shadows, not where it stopped
    EXPECT_NEAR(glow->phase(), 0.4, 0.01);

    glow->setReduceMotion(false);
    EXPECT_TRUE(glow->isRunning());
    EXPECT_NEAR(glow->paintedPhase(), 0.4, 0.01); // carries on from where it stopped

    // Hidden, it does not tick.
    host.hide();
    EXPECT_FALSE(glow->isRunning());
}

TEST(NembrixGlow, PaintsAFrameWithoutRelayout) {
    QWidget host;
    auto *row = new QHBoxLayout(&host);
    row->setContentsMargins(120, 120, 120, 120);
    auto *tile = new QLabel("tile");
    tile->setFixedSize(64, 64);
    auto *glow = new NembrixGlow(tile);
    row->addWidget(glow);
    row->addWidget(new QLabel("neighbour"));
    host.show();
    testutil::pump(std::chrono::milliseconds(20));

    auto *halo = host.findChild<QWidget *>("nembrix-glow-halo");
    ASSERT_TRUE(halo);
    const int m = NembrixGlow::haloMargin();
    EXPECT_EQ(halo->geometry(), glow->geometry().adjusted(-m, -m, m, m));
    EXPECT_FALSE(halo->testAttribute(Qt::WA_WState_Hidden));

    EventCounter counter;
    for (QObject *o : {static_cast<QObject *>(&host), static_cast<QObject *>(glow), static_cast<QObject *>(tile)})
        o->installEventFilter(&counter);
    EventCounter haloPaints;
    halo->installEventFilter(&haloPaints);

    for (double v : {0.1, 0.2, 0.3, 0.7}) {
        glow->setPhase(v);
        QCoreApplication::processEvents();
        host.repaint();
    }
    EXPECT_EQ(counter.layoutRequests, 0);
    EXPECT_EQ(counter.resizes, 0);
    EXPECT_GT(haloPaints.paints, 0);
    EXPECT_EQ(glow->size(), QSize(64, 64)); // the glow takes no layout space of its own
}

TEST(NembrixGlow, ShadowSpillsAroundTheChildBounds) {
    // A 40 x 40 rect in the middle of a 200 x 200 image: the glow shows below it more
    // than above it (its offsets point down) and fades out well before the edge.
    QImage img(200, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        NembrixGlow::paintShadows(p, QRectF(80, 80, 40, 40), false, 0.0);
    }
    EXPECT_GT(qAlpha(img.pixel(100, 130)), qAlpha(img.pixel(100, 70)));
    EXPECT_GT(qAlpha(img.pixel(100, 130)), 5);
    EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0);
    // The strongest glow stays under 0.26 of full opacity even where layers overlap.
    int peak = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) peak = std::max(peak, qAlpha(img.pixel(x, y)));
    EXPECT_LT(peak, 80);
}
