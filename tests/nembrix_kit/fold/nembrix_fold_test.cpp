#include "nembrix_kit/fold/nembrix_fold.h"
#include "nembrix_kit/fold/nembrix_hinge_builder.h"
#include "nembrix_kit/foldable/foldable_platform.h"

#include "../foldable/foldable_fakes.h"
#include "support/async_test_util.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>

namespace {

FoldableData foldable(HingeStatus status, QList<ReservedRegion> regions) {
    FoldableData d;
    d.capabilities.supportLevel = FoldableSupportLevel::available;
    d.capabilities.isFoldable = true;
    d.status = status;
    d.regions = std::move(regions);
    return d;
}

const ReservedRegion camera{ReservedRegionKind::occlusion, QRectF(300, 0, 40, 30), true};

void settle() { testutil::pump(std::chrono::milliseconds(10)); }

} // namespace

TEST(NembrixFoldInfo, PostureHingeAndCameras) {
    const ReservedRegion seam{ReservedRegionKind::division, QRectF(10, 0, 0, 800), true};
    const ReservedRegion inactiveHinge{ReservedRegionKind::division, QRectF(10, 0, 20, 800), false};
    const ReservedRegion offCamera{ReservedRegionKind::occlusion, QRectF(0, 0, 9, 9), false};

    EXPECT_EQ(NembrixFoldInfo::from(FoldableData::unsupported()), NembrixFoldInfo::unsupported());
    FoldableData notFolding = foldable(HingeStatus::partiallyOpen, {inactiveHinge, camera});
    notFolding.capabilities.isFoldable = false;
    EXPECT_EQ(NembrixFoldInfo::from(notFolding), NembrixFoldInfo::unsupported());

    struct Case {
        HingeStatus status;
        QList<ReservedRegion> regions;
        NembrixFoldPosture posture;
        std::optional<QRectF> hinge;
    };
    const Case cases[] = {
        {HingeStatus::partiallyOpen, {seam, camera}, NembrixFoldPosture::book, std::nullopt},
        {HingeStatus::partiallyOpen, {seam, inactiveHinge, camera}, NembrixFoldPosture::book, inactiveHinge.bounds},
        {HingeStatus::fullyOpen, {inactiveHinge, camera}, NembrixFoldPosture::flat, std::nullopt},
        {HingeStatus::closed, {inactiveHinge, camera}, NembrixFoldPosture::closed, std::nullopt},
        {HingeStatus::unknown, {inactiveHinge, camera}, NembrixFoldPosture::unsupported, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.status));
        QList<ReservedRegion> regions = c.regions;
        regions << offCamera;
        const NembrixFoldInfo info = NembrixFoldInfo::from(foldable(c.status, regions));
        EXPECT_EQ(info.posture, c.posture);
        EXPECT_EQ(info.hinge, c.hinge);
        EXPECT_EQ(info.cameras, QList<QRectF>{camera.bounds}); // in every posture, active ones only
    }
    EXPECT_EQ(NembrixFoldInfo::from(foldable(HingeStatus::partiallyOpen, {inactiveHinge})).toString(),
              "NembrixFoldInfo(book, hinge: Rect.fromLTRB(10.0, 0.0, 30.0, 800.0), cameras: 0)");
}

TEST(NembrixHingeSafeArea, InsetsForTheHingeExamples) {
    const QSizeF view(400, 800);
    struct Case {
        QRectF hinge;
        NembrixHingeSide side;
        Qt::LayoutDirection dir;
        QMarginsF insets;
    };
    using S = NembrixHingeSide;
    const Case cases[] = {
        // Vertical hinge, equal parts: the start side wins the tie.
        {{190, 0, 20, 800}, S::larger, Qt::LeftToRight, {0, 0, 210, 0}},
        {{190, 0, 20, 800}, S::larger, Qt::RightToLeft, {210, 0, 0, 0}},
        // The larger left part wins in either direction.
        {{250, 0, 20, 800}, S::larger, Qt::LeftToRight, {0, 0, 150, 0}},
        {{250, 0, 20, 800}, S::larger, Qt::RightToLeft, {0, 0, 150, 0}},
        {{100, 0, 20, 800}, S::larger, Qt::LeftToRight, {120, 0, 0, 0}},
        {{250, 0, 20, 800}, S::start, Qt::RightToLeft, {270, 0, 0, 0}},
        {{250, 0, 20, 800}, S::end, Qt::RightToLeft, {0, 0, 150, 0}},
        {{250, 0, 20, 800}, S::end, Qt::LeftToRight, {270, 0, 0, 0}},
        // Horizontal hinge: a tie keeps the part above.
        {{0, 390, 400, 20}, S::larger, Qt::LeftToRight, {0, 0, 0, 410}},
        {{0, 200, 400, 20}, S::larger, Qt::LeftToRight, {0, 220, 0, 0}},
        {{0, 200, 400, 20}, S::start, Qt::RightToLeft, {0, 0, 0, 600}},
        {{0, 390, 400, 20}, S::end, Qt::LeftToRight, {0, 410, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hinge.x() << "," << c.hinge.y() << " side " << int(c.side) << " rtl "
                                        << (c.dir == Qt::RightToLeft));
        EXPECT_EQ(NembrixHingeSafeArea::insetsFor(c.hinge, view, c.side, c.dir), c.insets);
    }
}

TEST(NembrixHingeBuilder, PassesOnlyHingesThatOverlapABoundedArea) {
    const QSizeF size(400, 800);
    using H = NembrixHingeBuilder;
    EXPECT_EQ(H::localHinge(QRectF(190, 0, 20, 800), {}, size), QRectF(190, 0, 20, 800));
    // Window coordinates shifted into local ones, then clipped to the area.
    EXPECT_EQ(H::localHinge(QRectF(290, -50, 20, 900), {100, 0}, size), QRectF(190, 0, 20, 800));
    EXPECT_EQ(H::localHinge(QRectF(390, 0, 40, 800), {}, size), QRectF(390, 0, 10, 800));
    // Outside, or merely touching an edge: none.
    EXPECT_FALSE(H::localHinge(QRectF(500, 0, 20, 800), {}, size));
    EXPECT_FALSE(H::localHinge(QRectF(400, 0, 20, 800), {}, size));
    EXPECT_FALSE(H::localHinge(QRectF(-20, 0, 20, 800), {}, size));
    // Unbounded height (a scrolling direction): none.
    EXPECT_FALSE(H::localHinge(QRectF(190, 0, 20, 800), {}, QSizeF(400, std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(H::localHinge(std::nullopt, {}, size));
}

TEST(NembrixReadableWidth, Insets) {
    EXPECT_EQ(NembrixReadableWidth::insetsFor(1000), QMarginsF(140, 0, 140, 0));
    EXPECT_EQ(NembrixReadableWidth::insetsFor(700), QMarginsF());
    EXPECT_EQ(NembrixReadableWidth::insetsFor(720), QMarginsF());
    EXPECT_EQ(NembrixReadableWidth::insetsFor(std::numeric_limits<double>::infinity()), QMarginsF());
    EXPECT_EQ(NembrixReadableWidth::insetsFor(std::numeric_limits<double>::quiet_NaN()), QMarginsF());
}

TEST(NembrixFold, OnThisDesktopNothingFolds) {
    FakeFoldableChannels host; // nothing answers
    MethodChannelFoldable platform(&host);
    auto *content = new QLabel("page");
    auto *area = new NembrixHingeSafeArea(content);
    std::vector<std::optional<QRectF>> passed;
    auto *builder = new NembrixHingeBuilder([&](NembrixHingeBuilder &, const QSizeF &, std::optional<QRectF> h) {
        passed.push_back(h);
    });
    auto *root = new QWidget;
    auto *col = new QVBoxLayout(root);
    col->addWidget(area);
    col->addWidget(builder);
    NembrixFold fold(root, NembrixFoldBridge::none, nullptr, &platform);
    fold.resize(400, 800);
    fold.show();
    settle();
    EXPECT_EQ(NembrixFold::of(content), NembrixFoldInfo::unsupported());
    EXPECT_EQ(area->layout()->contentsMargins(), QMargins());
    ASSERT_FALSE(passed.empty());
    for (const auto &h : passed) EXPECT_FALSE(h);
    EXPECT_EQ(NembrixFold::aspectsOf(content), FoldableAspects(FoldableAspect::capabilities));
}

TEST(NembrixFold, SafeAreaKeepsTheChildOffTheHinge) {
    FakeFoldableChannels host;
    QVariantList regions{regionMap(190, 0, 20, 800, "division")};
    host.answer = [&] { return QVariant(snapshotMap("available", true, "partiallyOpen", regions)); };
    MethodChannelFoldable platform(&host);
    auto *content = new QLabel("page");
    auto *area = new NembrixHingeSafeArea(content);
    NembrixFold fold(area, NembrixFoldBridge::full, nullptr, &platform);
    fold.resize(400, 800);
    fold.show();
    settle();
    EXPECT_EQ(NembrixFold::of(content).posture, NembrixFoldPosture::book);
    EXPECT_EQ(area->layout()->contentsMargins(), QMargins(0, 0, 210, 0));
    EXPECT_EQ(content->width(), 190);

    // Right to left: the tie goes to the right part.
    fold.setLayoutDirection(Qt::RightToLeft);
    settle();
    EXPECT_EQ(area->layout()->contentsMargins(), QMargins(210, 0, 0, 0));

    // The device opens flat: no hinge, the child fills the area again.
    host.sink.event(QVariant(snapshotMap("available", true, "fullyOpen", regions)));
    settle();
    EXPECT_EQ(area->layout()->contentsMargins(), QMargins());
}
