#include "nembrix_kit/foldable/display_feature_bridge.h"

#include <algorithm>
#include <cmath>

QList<DisplayFeature> DisplayFeatureBridge::build(DisplayFeatureBridgeMode mode, const QList<ReservedRegion> &regions,
                                                  HingeStatus status) {
    QList<DisplayFeature> features;
    if (mode == DisplayFeatureBridgeMode::none || status == HingeStatus::closed) return features;
    for (const ReservedRegion &r : regions) {
        const QRectF &b = r.bounds;
        if (r.kind == ReservedRegionKind::occlusion && r.active && b.left() < b.right() && b.top() < b.bottom())
            features.append({b, DisplayFeature::Type::cutout, DisplayFeature::State::unknown});
    }
    if (mode == DisplayFeatureBridgeMode::full && status == HingeStatus::partiallyOpen) {
        for (const ReservedRegion &r : regions) {
            const double shorter = std::min(std::abs(r.bounds.width()), std::abs(r.bounds.height()));
            if (r.kind == ReservedRegionKind::division && r.active && shorter != 0.0)
                features.append({r.bounds, DisplayFeature::Type::fold, DisplayFeature::State::postureHalfOpened});
        }
    }
    return features;
}
