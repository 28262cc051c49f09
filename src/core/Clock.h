#pragma once

#include <functional>
#include <limits>

namespace qs {

// Instants are seconds since 1970-01-01 UTC; durations are seconds. Doubles keep
// sub-microsecond precision for current dates, which is all file times need.
using Instant = double;

inline constexpr Instant kDistantPast = std::numeric_limits<double>::lowest();
inline constexpr Instant kDistantFuture = std::numeric_limits<double>::max();

// Wall-clock time now.
Instant currentInstant();

// The time as AppState and SoundPlayer see it; tests substitute their own.
using ClockFunction = std::function<Instant()>;

}  // namespace qs
