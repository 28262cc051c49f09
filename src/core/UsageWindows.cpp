#include "core/UsageWindows.h"

#include <cmath>

namespace qs::UsageWindows {

std::optional<Instant> nextWeeklyReset(std::optional<Instant> anchor, Instant now) {
  if (!anchor) return std::nullopt;
  double k = std::ceil((now - *anchor) / kWeek);
  if (!(k > 0)) k = 0;
  Instant candidate = *anchor + k * kWeek;
  return candidate > now ? candidate : candidate + kWeek;
}

std::pair<std::optional<Instant>, double> deriveChain(const std::vector<UsageSample>& samples) {
  BlockChain chain;
  for (const UsageSample& s : samples) chain.add(s.time, s.weighted);
  return chain.result();
}

std::optional<Instant> advance(std::optional<Instant> anchor, const std::vector<UsageSample>& samples) {
  if (!anchor) return std::nullopt;
  BlockAdvance walk{*anchor};
  for (const UsageSample& s : samples) walk.add(s.time);
  return walk.start;
}

}  // namespace qs::UsageWindows
