#include "core/UsageSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qs {
namespace {

UsageWindow window(double tokens, double limit, std::optional<double> resetsIn = std::nullopt,
                   std::optional<double> official = std::nullopt) {
  return UsageWindow{tokens, limit, resetsIn, official};
}

TEST(UsageWindow, PercentFromOfficialFraction) {
  struct Case {
    double fraction;
    int percent;
  } cases[] = {
      {1.2, 100}, {-0.1, 0}, {0.125, 13}, {0.004, 0}, {0.005, 1}, {0.5, 50}, {1.0, 100}, {0.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 100},
  };
  for (const auto& c : cases) {
    // The local ratio would say 100 %; the official figure wins whatever it is.
    EXPECT_EQ(window(500, 100, std::nullopt, c.fraction).percent(), c.percent) << c.fraction;
  }
}

TEST(UsageWindow, PercentFromLocalRatio) {
  struct Case {
    double tokens, limit;
    int percent;
  } cases[] = {
      {300, 200, 100}, {150, 0, 0}, {1, 3, 33}, {2, 3, 67}, {0, 1, 0}, {1, 8, 13},
      {150, -5, 0},    {-10, 100, 0}, {std::numeric_limits<double>::quiet_NaN(), 100, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window(c.tokens, c.limit).percent(), c.percent) << c.tokens << "/" << c.limit;
}

TEST(UsageWindow, Adopting) {
  const Instant now = 1'000'000;
  const UsageWindow local = window(40, 80, 500.0);

  EXPECT_EQ(local.adopting(std::nullopt, now), local);

  struct Case {
    OfficialUsage::Limit limit;
    std::optional<double> resetsIn;
  } cases[] = {
      {{0.3, now + 120}, 120.0},          // reset ahead
      {{0.3, now - 10}, 0.0},             // reset already past
      {{0.3, now}, 0.0},                  // reset now
      {{0.3, std::nullopt}, 500.0},       // no reset: the local one stays
      {{1.7, std::nullopt}, 500.0},       // not clamped when adopted
  };
  for (const auto& c : cases) {
    UsageWindow w = local.adopting(c.limit, now);
    EXPECT_EQ(w.weightedTokens, 40);
    EXPECT_EQ(w.limit, 80);
    EXPECT_EQ(w.officialFraction, c.limit.fraction);
    EXPECT_EQ(w.resetsIn, c.resetsIn);
  }
  // A window without a local reset and an official one without either stays without.
  EXPECT_EQ(window(1, 2).adopting(OfficialUsage::Limit{0.5, std::nullopt}, now).resetsIn, std::nullopt);
}

TEST(UsageWindow, AdoptingKeepsTheProjectionOnlyBeforeTheOfficialReset) {
  const Instant now = 1'000'000;
  UsageWindow local = window(40, 80, 3000.0);
  local.projectedLimitAt = now + 1000;
  struct Case {
    OfficialUsage::Limit limit;
    bool kept;
  } cases[] = {
      {{0.6, now + 2000}, true},
      {{0.6, std::nullopt}, true},    // the local reset stays
      {{0.6, now + 1000}, false},     // resets at that very moment
      {{0.6, now + 500}, false},
      {{1.0, now + 2000}, false},     // the limit is reached already
  };
  for (const auto& c : cases)
    EXPECT_EQ(local.adopting(c.limit, now).projectedLimitAt.has_value(), c.kept) << c.limit.fraction;
}

TEST(UsageSnapshot, EmptyValue) {
  UsageSnapshot e = UsageSnapshot::empty();
  for (const UsageWindow* w : {&e.fiveHour, &e.weekly}) {
    EXPECT_EQ(w->weightedTokens, 0);
    EXPECT_EQ(w->limit, 1.0);
    EXPECT_FALSE(w->resetsIn);
    EXPECT_FALSE(w->officialFraction);
    EXPECT_EQ(w->percent(), 0);
  }
  EXPECT_FALSE(e.weeklyFable);
  EXPECT_EQ(e.scopedLabel, "Fable");
  EXPECT_EQ(e.computedAt, kDistantPast);
  EXPECT_LT(e.computedAt, -1e300);
}

UsageSnapshot localSnapshot(bool withScoped) {
  UsageSnapshot s;
  s.fiveHour = window(10, 100, 3600.0);
  s.weekly = window(200, 1000, 86400.0);
  if (withScoped) s.weeklyFable = window(50, 500, 86400.0);
  s.scopedLabel = "Fable";
  s.computedAt = 5000;
  return s;
}

TEST(UsageSnapshot, ApplyingAge) {
  const Instant now = 100'000;
  const UsageSnapshot local = localSnapshot(true);
  EXPECT_EQ(local.applying(std::nullopt, now), local);

  struct Case {
    double age;
    bool merged;
  } cases[] = {{0, true}, {899, true}, {899.999, true}, {900, false}, {5000, false}, {-30, true}};
  for (const auto& c : cases) {
    OfficialUsage o;
    o.session = OfficialUsage::Limit{0.42, now + 60};
    o.fetchedAt = now - c.age;
    UsageSnapshot r = local.applying(o, now);
    if (c.merged) {
      EXPECT_EQ(r.fiveHour.officialFraction, 0.42) << c.age;
      EXPECT_EQ(r.fiveHour.resetsIn, 60.0) << c.age;
    } else {
      EXPECT_EQ(r, local) << c.age;
    }
  }
}

TEST(UsageSnapshot, ApplyingScopedWindow) {
  const Instant now = 100'000;
  const OfficialUsage::Limit session{0.1, now + 100}, weekly{0.2, now + 200}, scoped{0.3, now + 300};
  struct Case {
    const char* name;
    bool localScoped;
    std::optional<OfficialUsage::Limit> session, weekly, scoped;
    // expected weeklyFable: absent, or built from the local window named here
    enum { None, LocalScoped, LocalWeekly, Unchanged } fable;
  } cases[] = {
      {"scoped over local scoped", true, session, weekly, scoped, Case::LocalScoped},
      {"scoped without local scoped", false, std::nullopt, std::nullopt, scoped, Case::LocalWeekly},
      {"weekly only hides scoped", true, std::nullopt, weekly, std::nullopt, Case::None},
      {"session only keeps scoped", true, session, std::nullopt, std::nullopt, Case::Unchanged},
      {"session only, none local", false, session, std::nullopt, std::nullopt, Case::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsageSnapshot local = localSnapshot(c.localScoped);
    OfficialUsage o{c.session, c.weekly, c.scoped, std::nullopt, now - 10};
    UsageSnapshot r = local.applying(o, now);
    EXPECT_EQ(r.fiveHour, local.fiveHour.adopting(c.session, now));
    EXPECT_EQ(r.weekly, local.weekly.adopting(c.weekly, now));
    EXPECT_EQ(r.computedAt, local.computedAt);
    switch (c.fable) {
      case Case::None: EXPECT_FALSE(r.weeklyFable); break;
      case Case::Unchanged: EXPECT_EQ(r.weeklyFable, local.weeklyFable); break;
      case Case::LocalScoped:
        ASSERT_TRUE(r.weeklyFable);
        EXPECT_EQ(r.weeklyFable->weightedTokens, 50);
        EXPECT_EQ(r.weeklyFable->limit, 500);
        EXPECT_EQ(r.weeklyFable->officialFraction, 0.3);
        EXPECT_EQ(r.weeklyFable->resetsIn, 300.0);
        break;
      case Case::LocalWeekly:
        ASSERT_TRUE(r.weeklyFable);
        EXPECT_EQ(r.weeklyFable->weightedTokens, 200);
        EXPECT_EQ(r.weeklyFable->limit, 1000);
        EXPECT_EQ(r.weeklyFable->officialFraction, 0.3);
        EXPECT_EQ(r.weeklyFable->resetsIn, 300.0);
        break;
    }
  }
}

TEST(UsageSnapshot, ApplyingLabel) {
  const Instant now = 100'000;
  struct Case {
    std::optional<std::string> label;
    std::string expected;
  } cases[] = {{std::nullopt, "Fable"}, {"", "Fable"}, {"Opus", "Opus"}};
  for (const auto& c : cases) {
    OfficialUsage o;
    o.session = OfficialUsage::Limit{0.5, std::nullopt};
    o.scopedLabel = c.label;
    o.fetchedAt = now;
    EXPECT_EQ(localSnapshot(true).applying(o, now).scopedLabel, c.expected);
  }
}

TEST(OfficialUsage, IsEmpty) {
  OfficialUsage o;
  EXPECT_TRUE(o.isEmpty());
  o.scopedLabel = "Opus";
  o.fetchedAt = 123;
  EXPECT_TRUE(o.isEmpty());
  for (auto field : {&OfficialUsage::session, &OfficialUsage::weekly, &OfficialUsage::scoped}) {
    OfficialUsage one;
    one.*field = OfficialUsage::Limit{0, std::nullopt};
    EXPECT_FALSE(one.isEmpty());
  }
}

}  // namespace
}  // namespace qs
