#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/UsageSnapshot.h"

// When the five-hour limit falls at the current pace. Pure functions of
// their arguments; `now` is passed in.
namespace qs::BurnRate {

// The stretch of the block whose tokens set the pace.
inline constexpr double kPaceWindow = 1800;
// A pace measured over less than this (a block just begun) is no pace yet.
inline constexpr double kMinimumSpan = 300;

// (time, weighted tokens) of one reply.
using Sample = std::pair<Instant, double>;

// The instant at which the block's tokens reach `limit` if the weighted tokens
// of its last 30 minutes (or of the whole block, when younger, but at least 5
// minutes old) keep coming at the same rate. None when `now` lies outside the
// block, the limit is already reached, nothing came in that stretch, or the
// instant is not before `resetsAt`. `samples` are the replies counted in the
// block, in any order.
std::optional<Instant> projectedLimitAt(Instant blockStart, Instant resetsAt, double limit, Instant now,
                                        const std::vector<Sample>& samples);

// projectedLimitAt for a computed five-hour window: its limit and reset
// (`now` + resetsIn). None without an open block.
std::optional<Instant> projectWindow(const UsageWindow& window, std::optional<Instant> blockStart,
                                     const std::vector<Sample>& samples, Instant now);

}  // namespace qs::BurnRate
