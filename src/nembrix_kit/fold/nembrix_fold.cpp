#include "nembrix_kit/fold/nembrix_fold.h"

#include "nembrix_kit/foldable/duo_media_query.h"
#include "nembrix_kit/foldable/foldable_provider.h"

#include <QHashFunctions>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

QString toString(NembrixFoldPosture posture) {
    switch (posture) {
    case NembrixFoldPosture::closed: return QStringLiteral("closed");
    case NembrixFoldPosture::book: return QStringLiteral("book");
    case NembrixFoldPosture::flat: return QStringLiteral("flat");
    case NembrixFoldPosture::unsupported: break;
    }
    return QStringLiteral("unsupported");
}

QString NembrixFoldInfo::toString() const {
    QString hingeText = QStringLiteral("null");
    if (hinge)
        hingeText = QStringLiteral("Rect.fromLTRB(%1, %2, %3, %4)")
                        .arg(hinge->left(), 0, 'f', 1)
                        .arg(hinge->top(), 0, 'f', 1)
                        .arg(hinge->right(), 0, 'f', 1)
                        .arg(hinge->bottom(), 0, 'f', 1);
    return QStringLiteral("NembrixFoldInfo(%1, hinge: %2, cameras: %3)")
        .arg(::toString(posture), hingeText)
        .arg(cameras.size());
}

NembrixFoldInfo NembrixFoldInfo::from(const FoldableData &data) {
    if (!data.capabilities.isFoldable) return unsupported();
    NembrixFoldInfo info;
    switch (data.status) {
    case HingeStatus::closed: info.posture = NembrixFoldPosture::closed; break;
    case HingeStatus::partiallyOpen: info.posture = NembrixFoldPosture::book; break;
    case HingeStatus::fullyOpen: info.posture = NembrixFoldPosture::flat; break;
    case HingeStatus::unknown: info.posture = NembrixFoldPosture::unsupported; break;
    }
    if (info.posture == NembrixFoldPosture::book) {
        // A seamless fold line (zero thickness) is no hinge to keep clear of.
        for (const ReservedRegion &r : data.regions) {
            if (r.kind == ReservedRegionKind::division &&
                std::min(std::abs(r.bounds.width()), std::abs(r.bounds.height())) > 0) {
                info.hinge = r.bounds;
                break;
            }
        }
    }
    for (const ReservedRegion &r : data.regions)
        if (r.kind == ReservedRegionKind::occlusion && r.active) info.cameras.append(r.bounds);
    return info;
}

size_t qHash(const NembrixFoldInfo &info, size_t seed) {
    size_t h = qHashMulti(seed, int(info.posture), info.hinge.has_value());
    if (info.hinge) h = qHashMulti(h, info.hinge->x(), info.hinge->y(), info.hinge->width(), info.hinge->height());
    for (const QRectF &c : info.cameras) h = qHashMulti(h, c.x(), c.y(), c.width(), c.height());
    return h;
}

namespace {
DisplayFeatureBridgeMode modeFor(NembrixFoldBridge bridge) {
    switch (bridge) {
    case NembrixFoldBridge::cutoutsOnly: return DisplayFeatureBridgeMode::cutoutsOnly;
    case NembrixFoldBridge::full: return DisplayFeatureBridgeMode::full;
    case NembrixFoldBridge::none: break;
    }
    return DisplayFeatureBridgeMode::none;
}
} // namespace

NembrixFold::NembrixFold(QWidget *child, NembrixFoldBridge bridge, QWidget *parent, FoldablePlatform *platform)
    : QWidget(parent), provider_(new FoldableProvider(child, modeFor(bridge), this, platform)), bridge_(bridge) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(provider_);
}

void NembrixFold::setBridge(NembrixFoldBridge bridge) {
    bridge_ = bridge;
    provider_->setBridgeMode(modeFor(bridge));
}

NembrixFoldInfo NembrixFold::of(const QWidget *widget) {
    const DuoMediaQuery *q = DuoMediaQuery::of(widget);
    return q ? NembrixFoldInfo::from(q->data()) : NembrixFoldInfo::unsupported();
}

FoldableAspects NembrixFold::aspectsOf(const QWidget *widget) {
    if (!DuoMediaQuery::isFoldableOf(widget)) return FoldableAspect::capabilities;
    return FoldableAspect::capabilities | FoldableAspect::status | FoldableAspect::regions;
}
