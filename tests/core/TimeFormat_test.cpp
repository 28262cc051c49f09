#include "core/TimeFormat.h"

#include <gtest/gtest.h>

#include <limits>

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

}  // namespace
}  // namespace qs
