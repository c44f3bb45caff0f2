#include "nembrix_kit/foldable/foldable_codec.h"

#include <QVariantList>
#include <QVariantMap>

namespace {

bool isMap(const QVariant &v) {
    const int t = v.typeId();
    return t == QMetaType::QVariantMap || t == QMetaType::QVariantHash;
}

QVariantMap asMap(const QVariant &v) {
    if (v.typeId() == QMetaType::QVariantHash) {
        QVariantMap m;
        const QVariantHash h = v.toHash();
        for (auto it = h.begin(); it != h.end(); ++it) m.insert(it.key(), it.value());
        return m;
    }
    return v.toMap();
}

bool isText(const QVariant &v) { return v.typeId() == QMetaType::QString; }

// Exact text comparison: a value that is not text matches nothing.
QString textOf(const QVariantMap &m, const char *key) {
    const QVariant v = m.value(QLatin1String(key));
    return isText(v) ? v.toString() : QString();
}

bool flagOf(const QVariantMap &m, const char *key) {
    const QVariant v = m.value(QLatin1String(key));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

FoldableSupportLevel supportLevelOf(const QString &s) {
    if (s == QLatin1String("unsupported")) return FoldableSupportLevel::unsupported;
    if (s == QLatin1String("availableNoHinge")) return FoldableSupportLevel::availableNoHinge;
    if (s == QLatin1String("available")) return FoldableSupportLevel::available;
    return FoldableSupportLevel::unknown;
}

HingeStatus statusOf(const QString &s) {
    if (s == QLatin1String("closed")) return HingeStatus::closed;
    if (s == QLatin1String("partiallyOpen")) return HingeStatus::partiallyOpen;
    if (s == QLatin1String("fullyOpen")) return HingeStatus::fullyOpen;
    return HingeStatus::unknown;
}

ReservedRegionKind kindOf(const QString &s) {
    if (s == QLatin1String("division")) return ReservedRegionKind::division;
    if (s == QLatin1String("occlusion")) return ReservedRegionKind::occlusion;
    return ReservedRegionKind::unknown;
}

SizeClass sizeClassOf(const QString &s) {
    if (s == QLatin1String("compact")) return SizeClass::compact;
    if (s == QLatin1String("regular")) return SizeClass::regular;
    return SizeClass::unspecified;
}

} // namespace

std::optional<double> FoldableCodec::toDouble(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        throw FoldableFormatException("fold snapshot: a number was expected");
    }
}

QList<ReservedRegion> FoldableCodec::regions(const QVariant &value) {
    QList<ReservedRegion> out;
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) return out;
    const QVariantList entries = value.toList();
    for (const QVariant &entry : entries) {
        if (!isMap(entry)) continue;
        const QVariantMap m = asMap(entry);
        const auto left = toDouble(m.value(QStringLiteral("left")));
        const auto top = toDouble(m.value(QStringLiteral("top")));
        const auto width = toDouble(m.value(QStringLiteral("width")));
        const auto height = toDouble(m.value(QStringLiteral("height")));
        if (!left || !top || !width || !height) continue;
        ReservedRegion r;
        r.kind = kindOf(textOf(m, "kind"));
        r.bounds = QRectF(*left, *top, *width, *height);
        r.active = flagOf(m, "active");
        out.append(r);
    }
    return out;
}

FoldableData FoldableCodec::decodeSnapshot(const QVariant &map) {
    if (!isMap(map)) return FoldableData::unsupported();
    const QVariantMap m = asMap(map);

    FoldableData d;
    d.capabilities.supportLevel = supportLevelOf(textOf(m, "supportLevel"));
    d.capabilities.isFoldable = flagOf(m, "isFoldable");
    d.capabilities.hingeApiPresent = flagOf(m, "hingeApiPresent");
    d.capabilities.regionApiPresent = flagOf(m, "regionApiPresent");
    d.capabilities.angleUnitVerified = flagOf(m, "angleUnitVerified");
    const QVariant strategy = m.value(QStringLiteral("strategy"));
    if (strategy.isValid() && !strategy.isNull()) {
        if (!isText(strategy)) throw FoldableFormatException("fold snapshot: strategy is not text");
        d.capabilities.strategy = strategy.toString();
    }

    d.status = statusOf(textOf(m, "status"));
    d.angleDegrees = toDouble(m.value(QStringLiteral("angleDegrees")));
    d.regions = regions(m.value(QStringLiteral("regions")));
    d.horizontalSizeClass = sizeClassOf(textOf(m, "horizontalSizeClass"));
    d.verticalSizeClass = sizeClassOf(textOf(m, "verticalSizeClass"));
    return d;
}
