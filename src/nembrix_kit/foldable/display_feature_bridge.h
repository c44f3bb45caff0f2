#pragma once

#include "nembrix_kit/foldable/foldable_data.h"

// Turns the host's reserved regions into the display features a window's media data carries.
class DisplayFeatureBridge {
public:
    static QList<DisplayFeature> build(DisplayFeatureBridgeMode mode, const QList<ReservedRegion> &regions,
                                       HingeStatus status);
};
