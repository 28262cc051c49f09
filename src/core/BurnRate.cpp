#include "core/BurnRate.h"

#include <algorithm>
#include <cmath>

namespace qs::BurnRate {

std::optional<Instant> projectedLimitAt(Instant blockStart, Instant resetsAt, double limit, Instant now,
                                        const std::vector<Sample>& samples) {
  if (!(now >= blockStart && now < resetsAt && limit > 0)) return std::nullopt;
  const Instant paceStart = std::max(blockStart, now - kPaceWindow);
  const double span = now - paceStart;
  if (!(span >= kMinimumSpan)) return std::nullopt;
  double used = 0, recent = 0;
  for (const auto& [time, weighted] : samples) {
    if (!(weighted > 0) || !std::isfinite(weighted)) continue;
    used += weighted;
    if (time > paceStart && time <= now) recent += weighted;
  }
  if (!(used < limit) || !(recent > 0)) return std::nullopt;
  const Instant at = now + (limit - used) * span / recent;
  if (!(at < resetsAt)) return std::nullopt;
  return at;
}

std::optional<Instant> projectWindow(const UsageWindow& window, std::optional<Instant> blockStart,
                                     const std::vector<Sample>& samples, Instant now) {
  if (!blockStart || !window.resetsIn) return std::nullopt;
  return projectedLimitAt(*blockStart, now + *window.resetsIn, window.limit, now, samples);
}

}  // namespace qs::BurnRate
