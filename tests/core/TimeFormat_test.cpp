#include "core/TimeFormat.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "support/TestSupport.h"

namespace qs {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Case {
  double value;
  const char* text;
};

TEST(TimeFormat, Remaining) {
  const std::vector<Case> cases = {{59.9, "0m"},   {0, "0m"},        {-300, "0m"},     {60, "1m"},
                                   {3599, "59m"},  {3600, "1h0m"},   {5400, "1h30m"},  {7200, "2h0m"},
                                   {11579, "3h12m"}, {93900, "26h5m"}, {kNaN, "0m"},     {-kInf, "0m"}};
  for (const auto& c : cases) EXPECT_EQ(TimeFormat::remaining(c.value), c.text) << c.value;
}

TEST(TimeFormat, Age) {
  const std::vector<Case> cases = {{59, "now"},    {60, "1m"},     {119, "1m"},  {3599, "59m"}, {3600, "1h"},
                                   {7199, "1h"},   {86399, "23h"}, {86400, "1d"}, {-5, "now"},  {kNaN, "now"},
                                   {-kInf, "now"}, {kInf, "106751991167300d"}};
  for (const auto& c : cases) EXPECT_EQ(TimeFormat::age(c.value), c.text) << c.value;
}

TEST(TimeFormat, Tokens) {
  const std::vector<Case> cases = {{0, "0"},          {999, "999"},     {999.4, "999"},  {1000, "1K"},
                                   {1499, "1K"},      {1500, "2K"},     {2500, "2K"},    {3500, "4K"},
                                   {999600, "1000K"}, {1e6, "1.0M"},    {1.5e6, "1.5M"}, {2.5e9, "2.5B"},
                                   {1e9, "1.0B"},     {kNaN, "0"}};
  for (const auto& c : cases) EXPECT_EQ(TimeFormat::tokens(c.value), c.text) << c.value;
}

TEST(TimeFormat, Iso8601) {
  struct InstantCase {
    double instant;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1797721509.25, "2026-12-19T23:05:09.250Z"},
      {1797721509.9996, "2026-12-19T23:05:10.000Z"},  // rounds into the next second
      {-0.5, "1969-12-31T23:59:59.500Z"},
      {253402300799.0, "9999-12-31T23:59:59.000Z"},
      {253402300800.0, ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {std::numeric_limits<double>::infinity(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeFormat::iso8601(c.instant), c.text) << c.instant;
}

TEST(TimeFormat, ClockTimeIsLocal) {
  {
    test::ScopedEnv tz{"TZ", "UTC-2"};  // POSIX: two hours east of UTC
    tzset();
    EXPECT_EQ(TimeFormat::clockTime(1797721509.25), "01:05");
    EXPECT_EQ(TimeFormat::clockTime(std::numeric_limits<double>::quiet_NaN()), "");
  }
  {
    test::ScopedEnv tz{"TZ", "UTC"};
    tzset();
    EXPECT_EQ(TimeFormat::clockTime(1797721509.25), "23:05");
  }
  tzset();
}

}  // namespace
}  // namespace qs
