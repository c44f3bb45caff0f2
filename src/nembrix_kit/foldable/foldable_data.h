#pragma once

#include <QFlags>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

enum class FoldableSupportLevel { unsupported, availableNoHinge, available, unknown };
enum class HingeStatus { closed, partiallyOpen, fullyOpen, unknown };
enum class ReservedRegionKind { division, occlusion, unknown };
enum class SizeClass { compact, regular, unspecified };
// How the provider turns reserved regions into display features; chosen by the app.
enum class DisplayFeatureBridgeMode { none, cutoutsOnly, full };

// The parts of a snapshot a reader can depend on.
enum class FoldableAspect {
    capabilities = 0x1,
    status = 0x2,
    angle = 0x4,
    regions = 0x8,
    displayFeatures = 0x10,
    sizeClasses = 0x20,
};
Q_DECLARE_FLAGS(FoldableAspects, FoldableAspect)
Q_DECLARE_OPERATORS_FOR_FLAGS(FoldableAspects)

QString toString(FoldableSupportLevel v);
QString toString(HingeStatus v);
QString toString(ReservedRegionKind v);
QString toString(SizeClass v);

// A physical feature of the display as the window's media data carries it.
struct DisplayFeature {
    enum class Type { fold, hinge, cutout };
    enum class State { unknown, postureFlat, postureHalfOpened };

    QRectF bounds;
    Type type = Type::cutout;
    State state = State::unknown;

    friend bool operator==(const DisplayFeature &, const DisplayFeature &) = default;
};

// What the host can report about the display.
struct FoldableCapabilities {
    FoldableSupportLevel supportLevel = FoldableSupportLevel::unknown;
    bool isFoldable = false;
    bool hingeApiPresent = false;
    bool regionApiPresent = false;
    bool angleUnitVerified = false;
    QString strategy = QStringLiteral("none");

    friend bool operator==(const FoldableCapabilities &, const FoldableCapabilities &) = default;
    QString toString() const;
};

// An area of the window the hardware takes: a hinge or fold (division) or a camera (occlusion).
struct ReservedRegion {
    ReservedRegionKind kind = ReservedRegionKind::unknown;
    QRectF bounds; // logical pixels of the window; width and height may be zero
    bool active = false;

    friend bool operator==(const ReservedRegion &, const ReservedRegion &) = default;
    QString toString() const;
};

// One snapshot of the display's fold and hinge state.
struct FoldableData {
    FoldableCapabilities capabilities;
    HingeStatus status = HingeStatus::unknown;
    std::optional<double> angleDegrees;
    QList<ReservedRegion> regions;
    QList<DisplayFeature> displayFeatures; // filled by the provider, never by the host
    SizeClass horizontalSizeClass = SizeClass::unspecified;
    SizeClass verticalSizeClass = SizeClass::unspecified;

    // The display does not fold, or nobody could tell.
    static FoldableData unsupported();

    FoldableData copyWith(QList<DisplayFeature> features) const {
        FoldableData d = *this;
        d.displayFeatures = std::move(features);
        return d;
    }

    friend bool operator==(const FoldableData &, const FoldableData &) = default;
    QString toString() const;

    // Which aspects differ between two snapshots (angles within half a degree count as equal).
    static FoldableAspects changedAspects(const FoldableData &before, const FoldableData &after);
};

size_t qHash(const FoldableCapabilities &c, size_t seed = 0);
size_t qHash(const ReservedRegion &r, size_t seed = 0);
size_t qHash(const DisplayFeature &f, size_t seed = 0);
size_t qHash(const FoldableData &d, size_t seed = 0);
