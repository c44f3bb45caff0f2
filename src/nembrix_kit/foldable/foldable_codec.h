#pragma once

#include "nembrix_kit/foldable/foldable_data.h"

#include <QVariant>

#include <optional>
#include <stdexcept>

// A snapshot the host sent that cannot be read (a value of the wrong type where a
// number or text is required).
class FoldableFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the host's snapshot maps (the channel's standard codec: maps, lists, text,
// numbers, booleans).
class FoldableCodec {
public:
    // No map gives the unsupported snapshot; throws FoldableFormatException.
    static FoldableData decodeSnapshot(const QVariant &map);

private:
    friend class FoldableCodecTest;
    static QList<ReservedRegion> regions(const QVariant &value);
    // Absent stays absent, any number becomes a double, anything else throws.
    static std::optional<double> toDouble(const QVariant &value);
};
