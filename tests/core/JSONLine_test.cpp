#include "core/JSONLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qs {
namespace {

TEST(JSONLine, Date) {
  struct Case {
    const char* text;
    std::optional<Instant> expected;
  };
  const std::vector<Case> cases = {
      {"2025-03-01T12:00:00Z", 1740830400},
      {"2025-03-01T12:00:00.123Z", 1740830400.123},
      {"2025-03-01T12:00:00.5Z", 1740830400.5},
      {"2025-03-01T12:00:00.123456Z", 1740830400.123},  // millisecond resolution
      {"2025-03-01T12:00:00+01:00", 1740830400 - 3600},
      {"2025-03-01T12:00:00.250-02:30", 1740830400 + 9000.25},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"1969-12-31T23:59:59Z", -1},
      {"2025-03-01 12:00:00", std::nullopt},
      {"2025-03-01T12:00:00", std::nullopt},
      {"2025-03-01", std::nullopt},
      {"2025-03-01T12:00:00.Z", std::nullopt},
      {"2025-03-01T12:00:00+0100", std::nullopt},
      {"2025-03-01T12:00:00Zjunk", std::nullopt},
      {" 2025-03-01T12:00:00Z", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01T12:60:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = JSONLine::date(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-6) << c.text;
    }
  }
}

TEST(JSONLine, InternetDateHasNoFraction) {
  EXPECT_EQ(JSONLine::internetDate("2025-03-01T12:00:00Z"), 1740830400);
  EXPECT_EQ(JSONLine::internetDate("2025-03-01T12:00:00+01:00"), 1740830400 - 3600);
  EXPECT_FALSE(JSONLine::internetDate("2025-03-01T12:00:00.000Z"));
  EXPECT_FALSE(JSONLine::internetDate("2025-03-01 12:00:00Z"));
}

TEST(JSONLine, LoneSurrogateEscapesBecomeReplacementEscapes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {R"("a\ud83d")", R"("a\uFFFD")"},
      {R"("\uDE00b")", R"("\uFFFDb")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\uD83D\uDE00\ud83d")", R"("\uD83D\uDE00\uFFFD")"},
      {R"("\ud83d\ud83d\ude00")", R"("\uFFFD\ud83d\ude00")"},
      {R"("\ud83d\n")", R"("\uFFFD\n")"},
      {R"("\\ud83d")", R"("\\ud83d")"},
      {R"("\\\ud83d")", R"("\\\uFFFD")"},
      {R"("\u00e9 \u0041")", R"("\u00e9 \u0041")"},
      {R"("\ud8")", R"("\ud8")"},
      {"\"tail\\", "\"tail\\"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JSONLine::withLoneSurrogatesReplaced(c.in), c.out) << c.in;
    EXPECT_EQ(JSONLine::hasUnicodeEscape(c.in), c.in.find("\\u") != std::string::npos) << c.in;
  }
}

}  // namespace
}  // namespace qs
