#include "nembrix_kit/foldable/foldable_data.h"

#include <QHashFunctions>

#include <cmath>

QString toString(FoldableSupportLevel v) {
    switch (v) {
    case FoldableSupportLevel::unsupported: return QStringLiteral("unsupported");
    case FoldableSupportLevel::availableNoHinge: return QStringLiteral("availableNoHinge");
    case FoldableSupportLevel::available: return QStringLiteral("available");
    case FoldableSupportLevel::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString toString(HingeStatus v) {
    switch (v) {
    case HingeStatus::closed: return QStringLiteral("closed");
    case HingeStatus::partiallyOpen: return QStringLiteral("partiallyOpen");
    case HingeStatus::fullyOpen: return QStringLiteral("fullyOpen");
    case HingeStatus::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString toString(ReservedRegionKind v) {
    switch (v) {
    case ReservedRegionKind::division: return QStringLiteral("division");
    case ReservedRegionKind::occlusion: return QStringLiteral("occlusion");
    case ReservedRegionKind::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString toString(SizeClass v) {
    switch (v) {
    case SizeClass::compact: return QStringLiteral("compact");
    case SizeClass::regular: return QStringLiteral("regular");
    case SizeClass::unspecified: break;
    }
    return QStringLiteral("unspecified");
}

namespace {
QString yesNo(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

QString rectText(const QRectF &r) {
    return QStringLiteral("Rect.fromLTRB(%1, %2, %3, %4)")
        .arg(r.left(), 0, 'f', 1)
        .arg(r.top(), 0, 'f', 1)
        .arg(r.right(), 0, 'f', 1)
        .arg(r.bottom(), 0, 'f', 1);
}
} // namespace

QString FoldableCapabilities::toString() const {
    return QStringLiteral("FoldableCapabilities(%1, isFoldable: %2, hingeApi: %3, regionApi: %4, "
                          "angleVerified: %5, strategy: %6)")
        .arg(::toString(supportLevel), yesNo(isFoldable), yesNo(hingeApiPresent), yesNo(regionApiPresent),
             yesNo(angleUnitVerified), strategy);
}

QString ReservedRegion::toString() const {
    return QStringLiteral("ReservedRegion(%1, %2, active: %3)").arg(::toString(kind), rectText(bounds), yesNo(active));
}

FoldableData FoldableData::unsupported() {
    FoldableData d;
    d.capabilities.supportLevel = FoldableSupportLevel::unsupported;
    return d;
}

QString FoldableData::toString() const {
    const QString angle = angleDegrees ? QString::number(*angleDegrees) : QStringLiteral("null");
    return QStringLiteral("FoldableData(%1, angle: %2°, regions: %3, features: %4)")
        .arg(::toString(status), angle)
        .arg(regions.size())
        .arg(displayFeatures.size());
}

FoldableAspects FoldableData::changedAspects(const FoldableData &a, const FoldableData &b) {
    FoldableAspects changed;
    if (a.capabilities != b.capabilities) changed |= FoldableAspect::capabilities;
    if (a.status != b.status) changed |= FoldableAspect::status;
    if (a.angleDegrees.has_value() != b.angleDegrees.has_value() ||
        (a.angleDegrees && std::abs(*a.angleDegrees - *b.angleDegrees) > 0.5))
        changed |= FoldableAspect::angle;
    if (a.regions != b.regions) changed |= FoldableAspect::regions;
    if (a.displayFeatures != b.displayFeatures) changed |= FoldableAspect::displayFeatures;
    if (a.horizontalSizeClass != b.horizontalSizeClass || a.verticalSizeClass != b.verticalSizeClass)
        changed |= FoldableAspect::sizeClasses;
    return changed;
}

namespace {
size_t hashRect(const QRectF &r, size_t seed) { return qHashMulti(seed, r.x(), r.y(), r.width(), r.height()); }
} // namespace

size_t qHash(const FoldableCapabilities &c, size_t seed) {
    return qHashMulti(seed, int(c.supportLevel), c.isFoldable, c.hingeApiPresent, c.regionApiPresent,
                      c.angleUnitVerified, c.strategy);
}

size_t qHash(const ReservedRegion &r, size_t seed) {
    return qHashMulti(hashRect(r.bounds, seed), int(r.kind), r.active);
}

size_t qHash(const DisplayFeature &f, size_t seed) {
    return qHashMulti(hashRect(f.bounds, seed), int(f.type), int(f.state));
}

size_t qHash(const FoldableData &d, size_t seed) {
    size_t h = qHashMulti(seed, d.capabilities, int(d.status), d.angleDegrees.has_value(),
                          d.angleDegrees.value_or(0.0), int(d.horizontalSizeClass), int(d.verticalSizeClass));
    for (const ReservedRegion &r : d.regions) h = qHash(r, h);
    for (const DisplayFeature &f : d.displayFeatures) h = qHash(f, h);
    return h;
}
