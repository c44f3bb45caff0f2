#pragma once
// The longest the UI thread may be held by content of any shape, as tests assert it: generous
// beside what a frame needs, far below the seconds a shape cost before it was bounded.

namespace testutil {

#if defined(__SANITIZE_ADDRESS__)
// Our code unoptimised and checked runs seven to eight times slower.
inline constexpr double stallBoundMs = 250 * 8;
#else
inline constexpr double stallBoundMs = 250;
#endif

} // namespace testutil
