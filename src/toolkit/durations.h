#pragma once
// Conversions between durations that hold at the limits of the type instead of overflowing.

#include <chrono>

namespace toolkit {

// Whole seconds (a service's retry-after, say) as milliseconds; beyond what milliseconds
// can hold, the largest (or smallest) value they can.
constexpr std::chrono::milliseconds saturatedMillis(std::chrono::seconds seconds) {
    constexpr auto limit = std::chrono::milliseconds::max().count() / 1000;
    if (seconds.count() > limit) return std::chrono::milliseconds::max();
    if (seconds.count() < -limit) return std::chrono::milliseconds::min();
    return seconds;
}

} // namespace toolkit
