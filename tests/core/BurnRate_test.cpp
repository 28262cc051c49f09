#include "core/BurnRate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qs {
namespace {

constexpr Instant kStart = 1800000000;  // the block's first reply
constexpr Instant kReset = kStart + 18000;

// `count` replies of `tokens` each, one every `every` seconds from `from` on (the first at from + every).
std::vector<BurnRate::Sample> evenly(Instant from, int count, double every, double tokens) {
  std::vector<BurnRate::Sample> out;
  for (int i = 1; i <= count; ++i) out.emplace_back(from + i * every, tokens);
  return out;
}

std::vector<BurnRate::Sample> joined(std::vector<BurnRate::Sample> a, const std::vector<BurnRate::Sample>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ProjectionCase {
  const char* name;
  std::vector<BurnRate::Sample> samples;
  Instant now;
  double limit;
  std::optional<Instant> expected;
};

class Projection : public ::testing::TestWithParam<ProjectionCase> {};

TEST_P(Projection, FromThePaceOfTheLastHalfHour) {
  const auto& c = GetParam();
  auto at = BurnRate::projectedLimitAt(kStart, kReset, c.limit, c.now, c.samples);
  ASSERT_EQ(at.has_value(), c.expected.has_value());
  if (at) {
    EXPECT_NEAR(*at, *c.expected, 1e-3);
  }
}

// A steady hour: 2,000 tokens a minute. 120,000 used, 60,000 of them in the
// last half hour: 33.3 tokens/s.
const auto kSteadyHour = evenly(kStart, 60, 60, 2000);

INSTANTIATE_TEST_SUITE_P(
    Cases, Projection,
    ::testing::Values(
        // 380,000 left at 33.3/s: 11,400 s on.
        ProjectionCase{"SteadyPace", kSteadyHour, kStart + 3600, 500000, kStart + 3600 + 11400},
        // 880,000 left would take 26,400 s, past the reset.
        ProjectionCase{"SteadyPaceThatMissesTheReset", kSteadyHour, kStart + 3600, 1000000, std::nullopt},
        // A burst of 200,000 a minute ago: 260,000 in the half hour (144.4/s), 180,000 left.
        ProjectionCase{"BurstSpeedsItUp", joined(kSteadyHour, {{kStart + 3540, 200000}}), kStart + 3600, 500000,
                       kStart + 3600 + 180000.0 * 1800 / 260000},
        // The same burst 40 minutes ago is no longer the pace.
        ProjectionCase{"OldBurstIsForgotten", joined(evenly(kStart, 20, 60, 2000), {{kStart + 1200, 200000}}),
                       kStart + 3600, 500000, std::nullopt},
        ProjectionCase{"IdleForHalfAnHour", evenly(kStart, 20, 60, 2000), kStart + 1200 + 1800, 500000,
                       std::nullopt},
        // Ten minutes in: the pace of the whole block, 200,000 in 600 s.
        ProjectionCase{"YoungBlockUsesItsWholeSpan", evenly(kStart, 10, 60, 20000), kStart + 600, 500000,
                       kStart + 600 + 900},
        ProjectionCase{"BlockUnderFiveMinutesHasNoPaceYet", evenly(kStart, 2, 60, 20000), kStart + 120, 500000,
                       std::nullopt},
        ProjectionCase{"LimitAlreadyReached", evenly(kStart, 60, 60, 10000), kStart + 3600, 500000, std::nullopt},
        ProjectionCase{"NowAfterTheReset", kSteadyHour, kReset, 500000, std::nullopt},
        ProjectionCase{"NowBeforeTheBlock", kSteadyHour, kStart - 10, 500000, std::nullopt},
        ProjectionCase{"NoReplies", {}, kStart + 3600, 500000, std::nullopt},
        ProjectionCase{"BrokenFiguresCountAsNothing",
                       joined(kSteadyHour, {{kStart + 3500, -1e9}, {kStart + 3500, std::numeric_limits<double>::infinity()}}),
                       kStart + 3600, 500000, kStart + 3600 + 11400}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(BurnRate, WindowWithoutBlockHasNoProjection) {
  UsageWindow window{120000, 500000, 18000 - 3600, std::nullopt};
  EXPECT_FALSE(BurnRate::projectWindow(window, std::nullopt, kSteadyHour, kStart + 3600));
  window.resetsIn.reset();
  EXPECT_FALSE(BurnRate::projectWindow(window, kStart, kSteadyHour, kStart + 3600));
}

TEST(BurnRate, WindowResetComesFromNowAndResetsIn) {
  const UsageWindow window{120000, 500000, 18000 - 3600, std::nullopt};
  auto at = BurnRate::projectWindow(window, kStart, kSteadyHour, kStart + 3600);
  ASSERT_TRUE(at);
  EXPECT_NEAR(*at, kStart + 3600 + 11400, 1e-3);
  // A reset sooner than that leaves no projection.
  const UsageWindow sooner{120000, 500000, 5000, std::nullopt};
  EXPECT_FALSE(BurnRate::projectWindow(sooner, kStart, kSteadyHour, kStart + 3600));
}

}  // namespace
}  // namespace qs
