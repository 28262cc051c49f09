#include "core/UsageAPI.h"
#include "core/UsageEndpoint.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace qs {
namespace {

using Limit = OfficialUsage::Limit;

constexpr Instant kNow = 1750000000;
constexpr Instant kT = 1748779200;  // 2025-06-01T12:00:00Z
constexpr const char* kTs = "2025-06-01T12:00:00Z";

class UsageAPITest : public ::testing::Test {};

OfficialUsage usage(std::optional<Limit> session, std::optional<Limit> weekly = std::nullopt,
                    std::optional<Limit> scoped = std::nullopt, std::optional<std::string> label = std::nullopt) {
  return OfficialUsage{session, weekly, scoped, label, kNow};
}

std::string limitJson(const std::string& kind, const std::string& percent, const std::string& extra = "") {
  return R"({"kind":")" + kind + R"(","percent":)" + percent + extra + "}";
}

std::string scopedJson(const std::string& percent, const std::string& name) {
  return limitJson("weekly_scoped", percent, R"(,"scope":{"model":{"display_name":")" + name + R"("}})");
}

struct ParseCase {
  const char* name;
  std::string body;
  std::optional<OfficialUsage> expected;
};

TEST_F(UsageAPITest, ParsesBothLayouts) {
  const std::string resets = std::string(R"(,"resets_at":")") + kTs + "\"";
  const std::vector<ParseCase> cases = {
      {"limit list session only", R"({"limits":[)" + limitJson("session", "42", resets) + "]}",
       usage(Limit{0.42, kT})},
      {"session from the list, weekly from seven_day",
       R"({"limits":[)" + limitJson("session", "42") + R"(],"seven_day":{"utilization":10}})",
       usage(Limit{0.42, std::nullopt}, Limit{0.10, std::nullopt})},
      {"percent above 100 is capped", R"({"limits":[)" + limitJson("weekly_all", "150") + "]}",
       usage(std::nullopt, Limit{1.0, std::nullopt})},
      {"percent zero is a figure", R"({"limits":[)" + limitJson("session", "0") + "]}",
       usage(Limit{0.0, std::nullopt})},
      {"negative percent drops the element", R"({"limits":[)" + limitJson("session", "-5") + "]}", std::nullopt},
      {"text percent drops the element", R"({"limits":[)" + limitJson("session", "\"42\"") + "]}", std::nullopt},
      {"missing percent drops the element", R"({"limits":[{"kind":"session"}]})", std::nullopt},
      {"unknown kinds, missing kinds and non-objects are ignored",
       R"({"limits":[7,"x",null,{"percent":5},{"kind":"monthly","percent":9},)" + limitJson("session", "20") + "]}",
       usage(Limit{0.2, std::nullopt})},
      {"a later session element replaces an earlier one",
       R"({"limits":[)" + limitJson("session", "20") + "," + limitJson("session", "30") + "]}",
       usage(Limit{0.3, std::nullopt})},
      {"the larger scoped element wins (second)",
       R"({"limits":[)" + scopedJson("30", "Opus") + "," + scopedJson("55", "Fable") + "]}",
       usage(std::nullopt, std::nullopt, Limit{0.55, std::nullopt}, "Fable")},
      {"the larger scoped element wins (first)",
       R"({"limits":[)" + scopedJson("55", "Fable") + "," + scopedJson("30", "Opus") + "]}",
       usage(std::nullopt, std::nullopt, Limit{0.55, std::nullopt}, "Fable")},
      {"of equal scoped elements the first wins",
       R"({"limits":[)" + scopedJson("40", "First") + "," + scopedJson("40", "Second") + "]}",
       usage(std::nullopt, std::nullopt, Limit{0.40, std::nullopt}, "First")},
      {"scoped without scope has no label", R"({"limits":[)" + limitJson("weekly_scoped", "12") + "]}",
       usage(std::nullopt, std::nullopt, Limit{0.12, std::nullopt})},
      {"a winning scoped element without a label drops the earlier label",
       R"({"limits":[)" + scopedJson("10", "Opus") + "," +
           limitJson("weekly_scoped", "20", R"(,"scope":{"model":"Opus"})") + "]}",
       usage(std::nullopt, std::nullopt, Limit{0.20, std::nullopt})},
      {"display name of another type gives no label",
       R"({"limits":[)" + limitJson("weekly_scoped", "20", R"(,"scope":{"model":{"display_name":3}})") + "]}",
       usage(std::nullopt, std::nullopt, Limit{0.20, std::nullopt})},
      {"five_hour fills a missing session",
       R"({"limits":[)" + limitJson("weekly_all", "70") + R"(],"five_hour":{"utilization":33)" + resets + "}}",
       usage(Limit{0.33, kT}, Limit{0.70, std::nullopt})},
      {"the list wins over five_hour and seven_day",
       R"({"limits":[)" + limitJson("session", "5") + "," + limitJson("weekly_all", "6") +
           R"(],"five_hour":{"utilization":50},"seven_day":{"utilization":60}})",
       usage(Limit{0.05, std::nullopt}, Limit{0.06, std::nullopt})},
      {"fixed windows only, fractional seconds with an offset",
       R"({"five_hour":{"utilization":12.5,"resets_at":"2025-06-01T14:00:00.654321+02:00"},)"
       R"("seven_day":{"utilization":80,"resets_at":null},"seven_day_opus":null})",
       usage(Limit{0.125, kT + 0.654}, Limit{0.80, std::nullopt})},
      {"unreadable resets_at leaves the instant out",
       R"({"limits":[)" + limitJson("session", "42", R"(,"resets_at":"tomorrow")") + "]}",
       usage(Limit{0.42, std::nullopt})},
      {"limits that is not an array is ignored",
       R"({"limits":{"kind":"session","percent":9},"five_hour":{"utilization":1}})", usage(Limit{0.01, std::nullopt})},
      {"utilization as text is unusable", R"({"five_hour":{"utilization":"12"},"seven_day":7})", std::nullopt},
      {"no usable limit", R"({"limits":[],"other":1})", std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"top level array", R"([{"five_hour":{"utilization":1}}])", std::nullopt},
      {"garbage", "<html>bad gateway</html>", std::nullopt},
      {"empty body", "", std::nullopt},
      {"truncated", R"({"five_hour":{"utilization":1)", std::nullopt},
      {"invalid UTF-8 in a label is replaced, not fatal",
       R"({"limits":[)" + scopedJson("10", "Op\xff") + "]}",
       usage(std::nullopt, std::nullopt, Limit{0.10, std::nullopt}, "Op\xEF\xBF\xBD")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = UsageAPI::parse(c.body, kNow);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    auto expectLimit = [](const std::optional<Limit>& a, const std::optional<Limit>& b) {
      ASSERT_EQ(a.has_value(), b.has_value());
      if (!a) return;
      EXPECT_DOUBLE_EQ(a->fraction, b->fraction);
      ASSERT_EQ(a->resetsAt.has_value(), b->resetsAt.has_value());
      if (a->resetsAt) { EXPECT_DOUBLE_EQ(*a->resetsAt, *b->resetsAt); }
    };
    expectLimit(got->session, c.expected->session);
    expectLimit(got->weekly, c.expected->weekly);
    expectLimit(got->scoped, c.expected->scoped);
    EXPECT_EQ(got->scopedLabel, c.expected->scopedLabel);
    EXPECT_EQ(got->fetchedAt, kNow);
  }
}

TEST_F(UsageAPITest, DateReadsTimestampsAndShortensLongFractions) {
  struct Case {
    std::string text;
    std::optional<Instant> expected;
  };
  const std::vector<Case> cases = {
      {"2025-06-01T12:00:00Z", kT},
      {"2025-06-01T12:00:00.5Z", kT + 0.5},
      {"2025-06-01T12:00:00.123456Z", kT + 0.123},
      {"2025-06-01T12:00:00.123456789+02:00", kT - 7200 + 0.123},
      {"2025-06-01T12:00:00.999999-01:30", kT + 5400 + 0.999},
      {"2025-06-01T12:00:00.123456", std::nullopt},  // digits to the end: no zone, no retry
      {"2025-06-01T12:00:00.Z", std::nullopt},
      {"2025-06-01T12:00:00.1234567X", std::nullopt},
      {"2025-06-01", std::nullopt},
      {"2025-13-01T12:00:00.123456Z", std::nullopt},
      {"", std::nullopt},
      {"v1.2345678Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = UsageAPI::date(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) { EXPECT_DOUBLE_EQ(*got, *c.expected); }
  }
}

TEST_F(UsageAPITest, DateOfJsonValueNeedsAString) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc = parser.parse(std::string(
      R"({"s":"2025-06-01T12:00:00.123456Z","n":1748779200,"z":null,"a":["2025-06-01T12:00:00Z"]})"));
  auto s = UsageAPI::date(doc["s"].value());
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(*s, kT + 0.123);
  EXPECT_FALSE(UsageAPI::date(doc["n"].value()));
  EXPECT_FALSE(UsageAPI::date(doc["z"].value()));
  EXPECT_FALSE(UsageAPI::date(doc["a"].value()));
}

TEST_F(UsageAPITest, PercentFraction) {
  struct Case {
    const char* json;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"42", 0.42},     {"12.5", 0.125},   {"0", 0.0},           {"-0.0", 0.0},
      {"100", 1.0},     {"150", 1.0},      {"1e300", 1.0},       {"18446744073709551615", 1.0},
      {"-5", std::nullopt},  {"-0.001", std::nullopt}, {"\"42\"", std::nullopt},
      {"null", std::nullopt}, {"true", std::nullopt},  {"[42]", std::nullopt},
      {"{\"v\":42}", std::nullopt},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    simdjson::dom::element value;
    ASSERT_FALSE(parser.parse(std::string(c.json)).get(value));
    auto got = UsageAPI::percentFraction(value);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) { EXPECT_DOUBLE_EQ(*got, *c.expected); }
  }
}

TEST_F(UsageAPITest, AccessTokenFromCredentialsFile) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // absent: no file
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt},
      {"malformed", R"({"claudeAiOauth":{"accessToken":"tok")", std::nullopt},
      {"top level array", R"([{"claudeAiOauth":{"accessToken":"tok"}}])", std::nullopt},
      {"no oauth object", R"({"other":{"accessToken":"tok"}})", std::nullopt},
      {"oauth not an object", R"({"claudeAiOauth":"tok"})", std::nullopt},
      {"empty token", R"({"claudeAiOauth":{"accessToken":""}})", std::nullopt},
      {"token not a text", R"({"claudeAiOauth":{"accessToken":123}})", std::nullopt},
      {"valid until later", R"({"claudeAiOauth":{"accessToken":"tok-a","expiresAt":1750000000001}})", "tok-a"},
      {"expires exactly now", R"({"claudeAiOauth":{"accessToken":"tok-b","expiresAt":1750000000000}})",
       std::nullopt},
      {"expired", R"({"claudeAiOauth":{"accessToken":"tok-c","expiresAt":1749999999000}})", std::nullopt},
      {"expiry as a double", R"({"claudeAiOauth":{"accessToken":"tok-d","expiresAt":1.7500001e12}})", "tok-d"},
      {"without expiresAt", R"({"claudeAiOauth":{"accessToken":"tok-e","refreshToken":"r"}})", "tok-e"},
      {"non-numeric expiresAt", R"({"claudeAiOauth":{"accessToken":"tok-f","expiresAt":"soon"}})", "tok-f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    test::ScopedEnv env("HOME", home.path());
    if (c.file) test::writeFile(home / ".claude/.credentials.json", *c.file);
    EXPECT_EQ(UsageAPI::accessToken(kNow), c.expected);
  }
}

TEST_F(UsageAPITest, AccessTokenIgnoresWhatIsNotARegularFile) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  test::writeFile(home / ".claude/keep", "");
  const std::string path = home / ".claude/.credentials.json";
  // A FIFO nobody writes to must not hang the reader.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(UsageAPI::accessToken(kNow), std::nullopt);
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(UsageAPI::accessToken(kNow), std::nullopt);
}

TEST_F(UsageAPITest, EndpointOverrideAcceptance) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://usage.example.com/api/oauth/usage", true},
      {"HTTPS://Usage.Example.com/x?y=1", true},
      {"https://[2001:db8::1]:8443/x", true},
      {"https://example.com:443", true},
      {"http://127.0.0.1:8080/api/oauth/usage", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost:9/x", true},
      {"http://LocalHost/x", true},
      {"http://[::1]:80/x", true},
      {"http://example.com/x", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://localhost.evil.example/x", false},
      {"http://127.0.0.1@evil.example/x", false},
      {"https://user:pw@usage.example.com/x", false},
      {"http://127.0.0.1\\@evil.example/x", false},
      {"http://0127.0.0.1/x", false},
      {"http://127.0.0/x", false},
      {"http://127.0.0.1.1/x", false},
      {"http://256.0.0.1/x", false},
      {"http://[::2]/x", false},
      {"http://[::1/x", false},
      {"http://127.0.0.1:0/x", false},
      {"http://127.0.0.1:99999/x", false},
      {"http://127.0.0.1:/x", false},
      {"http://127.0.0.1:80a/x", false},
      {"http:///x", false},
      {"https://usage.example.com/a b", false},
      {"https://usage.example.com/\r\nX-Injected: 1", false},
      {"https://usage.example.com/\xc3\xa9", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"127.0.0.1:8080/x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UsageAPI::isAcceptableEndpoint(c.url), c.accepted);
    EXPECT_EQ(UsageEndpoint(std::string(c.url)).url(), c.accepted ? std::string(c.url) : UsageAPI::kDefaultEndpoint);
  }
}

TEST_F(UsageAPITest, EndpointDefaultsWithoutAnOverride) {
  EXPECT_EQ(UsageEndpoint().url(), "https://api.anthropic.com/api/oauth/usage");
  EXPECT_EQ(UsageEndpoint(std::nullopt).url(), UsageAPI::kDefaultEndpoint);
  EXPECT_EQ(UsageEndpoint(std::string("http://127.0.0.1:1234/u")).url(), "http://127.0.0.1:1234/u");
}

}  // namespace
}  // namespace qs
