/*
 * Lets GoogleTest print spans in failed comparisons, finding the function by argument-dependent
 * lookup.
 */
#pragma once
// Readable failure output for highlighted spans.

#include "nembrix_ai/features/chat/code/highlight_spans.h"

#include <ostream>

// Text goes out unescaped, and an invalid colour gives {"x" none}.
inline void PrintTo(const HighlightSpan &span, std::ostream *os) {
    *os << '{' << '"' << span.text.toStdString() << "\" "
        << (span.color.isValid() ? span.color.name().toStdString() : std::string("none")) << '}';
}
