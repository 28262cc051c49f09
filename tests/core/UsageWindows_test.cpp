#include "core/UsageWindows.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace qs {
namespace {

constexpr Instant kDay = 86400;
// 2025-11-29T16:00:00Z
constexpr Instant kNow = 1764432000;

TEST(UsageWindowsChain, AdvanceAndDeriveOnTables) {
  auto samples = [](std::initializer_list<std::pair<Instant, double>> list) {
    std::vector<UsageSample> out;
    for (auto [t, w] : list) out.push_back({t, w, ""});
    return out;
  };
  const Instant H = UsageWindows::kBlock;
  EXPECT_FALSE(UsageWindows::advance(std::nullopt, samples({{0, 1}})));
  EXPECT_EQ(UsageWindows::advance(100.0, samples({})), 100.0);
  EXPECT_EQ(UsageWindows::advance(0.0, samples({{10, 1}, {H - 1, 1}})), 0.0);
  EXPECT_EQ(UsageWindows::advance(0.0, samples({{10, 1}, {H, 1}})), H);
  EXPECT_EQ(UsageWindows::advance(0.0, samples({{H + 5, 1}, {H + 7, 1}, {2 * H + 6, 1}, {3 * H + 5, 1}})),
            2 * H + 6);
  // An anchor after every sample stays.
  EXPECT_EQ(UsageWindows::advance(10 * H, samples({{0, 1}, {H, 1}})), 10 * H);

  auto empty = UsageWindows::deriveChain({});
  EXPECT_FALSE(empty.first);
  EXPECT_EQ(empty.second, 0);
  auto chain = UsageWindows::deriveChain(samples({{0, 5}, {H - 1, 1}, {H, 2}, {H + 10, 2}, {3 * H, 1}}));
  EXPECT_EQ(chain.first, 3 * H);
  EXPECT_EQ(chain.second, 6);
}

TEST(UsageWindowsWeek, NextWeeklyReset) {
  const Instant W = UsageWindows::kWeek;
  struct Case {
    std::optional<Instant> anchor;
    std::optional<Instant> reset;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {kNow - W, kNow + W},          // exactly one week back
      {kNow, kNow + W},              // the anchor itself is no reset after now
      {kNow + 3 * kDay, kNow + 3 * kDay},
      {kNow + 30 * kDay, kNow + 30 * kDay},  // however far ahead
      {kNow - 10 * kDay, kNow + 4 * kDay},
      {kNow - 1, kNow - 1 + W},
      {kNow - 3 * W + 1, kNow + 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UsageWindows::nextWeeklyReset(c.anchor, kNow), c.reset)
        << (c.anchor ? *c.anchor - kNow : 0);
}

}  // namespace
}  // namespace qs
