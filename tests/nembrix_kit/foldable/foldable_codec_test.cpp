#include "nembrix_kit/foldable/display_feature_bridge.h"
#include "nembrix_kit/foldable/foldable_codec.h"

#include "foldable_fakes.h"

#include <gtest/gtest.h>

TEST(FoldableCodec, ReadsAFullSnapshot) {
    const QVariantMap map = {
        {"supportLevel", "available"}, {"isFoldable", true}, {"hingeApiPresent", true},
        {"regionApiPresent", false}, {"angleUnitVerified", true}, {"strategy", "windowManager"},
        {"status", "partiallyOpen"}, {"angleDegrees", 92}, // an integer becomes a double
        {"horizontalSizeClass", "regular"}, {"verticalSizeClass", "compact"},
        {"regions", QVariantList{regionMap(190, 0, 20, 800, "division"), regionMap(10, 10, 30, 30, "occlusion", false)}},
    };
    const FoldableData d = FoldableCodec::decodeSnapshot(map);
    EXPECT_EQ(d.capabilities.supportLevel, FoldableSupportLevel::available);
    EXPECT_TRUE(d.capabilities.isFoldable);
    EXPECT_TRUE(d.capabilities.hingeApiPresent);
    EXPECT_FALSE(d.capabilities.regionApiPresent);
    EXPECT_TRUE(d.capabilities.angleUnitVerified);
    EXPECT_EQ(d.capabilities.strategy, "windowManager");
    EXPECT_EQ(d.status, HingeStatus::partiallyOpen);
    EXPECT_EQ(d.angleDegrees, 92.0);
    EXPECT_EQ(d.horizontalSizeClass, SizeClass::regular);
    EXPECT_EQ(d.verticalSizeClass, SizeClass::compact);
    ASSERT_EQ(d.regions.size(), 2);
    EXPECT_EQ(d.regions[0], (ReservedRegion{ReservedRegionKind::division, QRectF(190, 0, 20, 800), true}));
    EXPECT_EQ(d.regions[1], (ReservedRegion{ReservedRegionKind::occlusion, QRectF(10, 10, 30, 30), false}));
    EXPECT_TRUE(d.displayFeatures.isEmpty());
    EXPECT_EQ(d.toString(), "FoldableData(partiallyOpen, angle: 92°, regions: 2, features: 0)");
    EXPECT_EQ(d.capabilities.toString(), "FoldableCapabilities(available, isFoldable: true, hingeApi: true, "
                                         "regionApi: false, angleVerified: true, strategy: windowManager)");
    EXPECT_EQ(d.regions[0].toString(), "ReservedRegion(division, Rect.fromLTRB(190.0, 0.0, 210.0, 800.0), active: true)");
    EXPECT_EQ(qHash(d), qHash(FoldableCodec::decodeSnapshot(map)));
}

TEST(FoldableCodec, ToleratesWhatItMayAndRefusesTheRest) {
    // No map at all: the unsupported snapshot.
    EXPECT_EQ(FoldableCodec::decodeSnapshot(QVariant()), FoldableData::unsupported());
    EXPECT_EQ(FoldableCodec::decodeSnapshot(QVariant("x")), FoldableData::unsupported());

    // Unknown words, flags of the wrong type, no strategy: defaults.
    const FoldableData d = FoldableCodec::decodeSnapshot(QVariantMap{
        {"supportLevel", "Available"}, {"isFoldable", "true"}, {"status", 3}, {"horizontalSizeClass", "huge"},
        {"regions", "none"}});
    EXPECT_EQ(d.capabilities.supportLevel, FoldableSupportLevel::unknown);
    EXPECT_FALSE(d.capabilities.isFoldable);
    EXPECT_EQ(d.capabilities.strategy, "none");
    EXPECT_EQ(d.status, HingeStatus::unknown);
    EXPECT_EQ(d.horizontalSizeClass, SizeClass::unspecified);
    EXPECT_FALSE(d.angleDegrees);
    EXPECT_TRUE(d.regions.isEmpty());

    // Malformed region entries are skipped; an active flag that is no boolean is off.
    const FoldableData r = FoldableCodec::decodeSnapshot(QVariantMap{
        {"regions", QVariantList{42, QVariantMap{{"left", 1}, {"top", 2}, {"width", 3}}, // no height
                                 QVariantMap{{"left", 1}, {"top", 2}, {"width", 3}, {"height", 4},
                                             {"kind", "hinge"}, {"active", 1}}}}});
    ASSERT_EQ(r.regions.size(), 1);
    EXPECT_EQ(r.regions[0], (ReservedRegion{ReservedRegionKind::unknown, QRectF(1, 2, 3, 4), false}));

    // Present but of the wrong type: the snapshot cannot be read.
    for (const QVariantMap &bad : {QVariantMap{{"strategy", 7}}, QVariantMap{{"angleDegrees", "90"}},
                                   QVariantMap{{"regions", QVariantList{QVariantMap{
                                                   {"left", "1"}, {"top", 0}, {"width", 1}, {"height", 1}}}}}}) {
        EXPECT_THROW(FoldableCodec::decodeSnapshot(bad), FoldableFormatException);
    }
}

TEST(DisplayFeatureBridge, TurnsRegionsIntoFeatures) {
    const ReservedRegion camera{ReservedRegionKind::occlusion, QRectF(300, 0, 40, 30), true};
    const ReservedRegion flatCamera{ReservedRegionKind::occlusion, QRectF(300, 0, 0, 30), true};
    const ReservedRegion offCamera{ReservedRegionKind::occlusion, QRectF(0, 0, 40, 30), false};
    const ReservedRegion seam{ReservedRegionKind::division, QRectF(10, 0, 0, 800), true};
    const ReservedRegion hinge{ReservedRegionKind::division, QRectF(10, 0, 20, 800), true};
    const ReservedRegion offHinge{ReservedRegionKind::division, QRectF(10, 0, 20, 800), false};
    const QList<ReservedRegion> all{hinge, camera, flatCamera, offCamera, seam, offHinge};
    const DisplayFeature cutout{camera.bounds, DisplayFeature::Type::cutout, DisplayFeature::State::unknown};
    const DisplayFeature fold{hinge.bounds, DisplayFeature::Type::fold, DisplayFeature::State::postureHalfOpened};

    using M = DisplayFeatureBridgeMode;
    struct Case {
        M mode;
        HingeStatus status;
        QList<DisplayFeature> expected;
    };
    const Case cases[] = {
        {M::none, HingeStatus::partiallyOpen, {}},
        {M::full, HingeStatus::closed, {}},
        {M::cutoutsOnly, HingeStatus::closed, {}},
        {M::cutoutsOnly, HingeStatus::partiallyOpen, {cutout}},
        {M::full, HingeStatus::fullyOpen, {cutout}},
        {M::full, HingeStatus::partiallyOpen, {cutout, fold}}, // cutouts first, then folds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << int(c.status));
        EXPECT_EQ(DisplayFeatureBridge::build(c.mode, all, c.status), c.expected);
    }
}

TEST(FoldableData, AspectsThatChanged) {
    FoldableData a = FoldableData::unsupported();
    a.angleDegrees = 90;
    FoldableData b = a;
    b.angleDegrees = 90.4;
    EXPECT_EQ(FoldableData::changedAspects(a, b), FoldableAspects());
    EXPECT_NE(a, b); // still a different snapshot
    b.angleDegrees = 90.6;
    EXPECT_EQ(FoldableData::changedAspects(a, b), FoldableAspects(FoldableAspect::angle));
    FoldableData none = a;
    none.angleDegrees.reset();
    FoldableData zero = a;
    zero.angleDegrees = 0;
    EXPECT_EQ(FoldableData::changedAspects(none, zero), FoldableAspects(FoldableAspect::angle));

    FoldableData c = a;
    c.status = HingeStatus::closed;
    c.capabilities.isFoldable = true;
    c.verticalSizeClass = SizeClass::compact;
    c.regions = {ReservedRegion{}};
    EXPECT_EQ(FoldableData::changedAspects(a, c), FoldableAspect::status | FoldableAspect::capabilities |
                                                      FoldableAspect::sizeClasses | FoldableAspect::regions);
}
