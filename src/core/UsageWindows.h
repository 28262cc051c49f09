#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Clock.h"

namespace qs {

// One counted message as the windows see it.
struct UsageSample {
  Instant time = 0;
  double weighted = 0;
  std::string model;  // lower-cased; empty when its lines had none
  bool operator==(const UsageSample&) const = default;
};

// The arithmetic of the usage windows over time-ordered messages: five-hour
// blocks that start at the first message after the last block ended, the week
// anchored at a reset date (or rolling), and the horizon before which nothing
// can count in either. Pure: no files, no state beyond its arguments.
namespace UsageWindows {

constexpr double kWeek = 604800;
constexpr double kBlock = 18000;
constexpr double kHorizon = kWeek + kBlock;  // seven days and five hours

// The first instant strictly after `now` that lies a whole number of weeks
// from the anchor; none without an anchor.
std::optional<Instant> nextWeeklyReset(std::optional<Instant> anchor, Instant now);

// The five-hour block chain, fed one time-ordered message at a time.
struct BlockChain {
  std::optional<Instant> start;
  double current = 0, peak = 0;
  void add(Instant time, double weighted) {
    if (start && time < *start + kBlock) {
      current += weighted;
    } else {
      peak = std::max(peak, current);
      start = time;
      current = weighted;
    }
  }
  // The start of the last block and the heaviest block total.
  std::pair<std::optional<Instant>, double> result() const { return {start, std::max(peak, current)}; }
};

// Moving a kept block start forward. The messages come in time order, so
// going on from the one that began the last block finds the same next block
// as searching again from the first.
struct BlockAdvance {
  Instant start;
  void add(Instant time) {
    if (time >= start + kBlock) start = time;
  }
};

// BlockChain over a whole list.
std::pair<std::optional<Instant>, double> deriveChain(const std::vector<UsageSample>& samples);
// BlockAdvance over a whole list; none without an anchor.
std::optional<Instant> advance(std::optional<Instant> anchor, const std::vector<UsageSample>& samples);

}  // namespace UsageWindows
}  // namespace qs
