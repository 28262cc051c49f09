#pragma once

#include <optional>
#include <string>

#include "core/Clock.h"

namespace qs {

// Figures of one successful call of the official usage endpoint.
struct OfficialUsage {
  struct Limit {
    double fraction = 0;
    std::optional<Instant> resetsAt;
    bool operator==(const Limit&) const = default;
  };
  std::optional<Limit> session;
  std::optional<Limit> weekly;
  std::optional<Limit> scoped;
  std::optional<std::string> scopedLabel;
  Instant fetchedAt = 0;

  bool isEmpty() const { return !session && !weekly && !scoped; }
  bool operator==(const OfficialUsage&) const = default;
};

struct UsageWindow {
  double weightedTokens = 0;
  double limit = 1.0;
  std::optional<double> resetsIn;
  std::optional<double> officialFraction;
  // When the limit would be reached at the current pace, if before the reset
  // (the five-hour window only; see BurnRate).
  std::optional<Instant> projectedLimitAt{};

  // The used fraction: the official one clamped to 0..1, else tokens over limit capped at 1.
  double fraction() const;
  // fraction() × 100 rounded half away from zero.
  int percent() const;
  UsageWindow adopting(const std::optional<OfficialUsage::Limit>& limit, Instant now) const;
  bool operator==(const UsageWindow&) const = default;
};

struct UsageSnapshot {
  UsageWindow fiveHour;
  UsageWindow weekly;
  std::optional<UsageWindow> weeklyFable;
  std::string scopedLabel = "Fable";
  Instant computedAt = kDistantPast;

  static UsageSnapshot empty() { return UsageSnapshot{}; }
  // Official figures younger than 900 s merged in; older or absent ones leave it unchanged.
  UsageSnapshot applying(const std::optional<OfficialUsage>& official, Instant now) const;
  bool operator==(const UsageSnapshot&) const = default;
};

}  // namespace qs
