#include "platform/JsonReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace qs {
namespace {

using Json = nlohmann::json;

TEST(JsonReport, EmptyReportHasEveryTopLevelField) {
  const Json doc = Json::parse(formatJson(DumpReport{}));
  EXPECT_EQ(doc["version"], 1);
  EXPECT_TRUE(doc["claudeBinary"].is_null());
  for (const char* key : {"fiveHour", "weekly"}) {
    const Json& w = doc["usage"][key];
    EXPECT_EQ(w["tokens"], 0) << key;
    EXPECT_EQ(w["limit"], 1) << key;
    EXPECT_EQ(w["fraction"], 0.0) << key;
    EXPECT_TRUE(w["resetsAt"].is_null()) << key;
  }
  EXPECT_TRUE(doc["usage"]["fiveHour"]["projectedLimitAt"].is_null());
  EXPECT_TRUE(doc["usage"]["weeklyScoped"].is_null());
  EXPECT_EQ(doc["sessions"], Json::array());
  EXPECT_EQ(doc["orphans"], Json::array());
  EXPECT_EQ(doc["permissionRequests"], Json::array());
}

TEST(JsonReport, FiguresAreTheDumpsAndBrokenOnesStayValidJson) {
  DumpReport report;
  report.usage.computedAt = 1797721200;
  report.usage.fiveHour = UsageWindow{1234.9, 5000.7, 60, std::nullopt};
  report.usage.fiveHour.projectedLimitAt = std::numeric_limits<double>::infinity();
  report.usage.weekly = UsageWindow{std::numeric_limits<double>::quiet_NaN(), 1e300, std::nullopt, std::nullopt};
  SessionInfo s;
  s.id = "/p/a.jsonl";
  s.title = "bad \xFF title";
  s.contextTokens = 50000;
  s.process = ClaudeProcess{42, std::numeric_limits<double>::quiet_NaN(), "01:02", 62, std::nullopt, "kitty", 7, "/dev/pts/3", {}};
  report.sessions = {s};
  report.settings.contextWindow = 100000;

  const Json doc = Json::parse(formatJson(report));
  EXPECT_EQ(doc["usage"]["fiveHour"]["tokens"], 1234);  // as the dump truncates
  EXPECT_EQ(doc["usage"]["fiveHour"]["limit"], 5000);
  EXPECT_EQ(doc["usage"]["fiveHour"]["percent"], 25);
  EXPECT_EQ(doc["usage"]["fiveHour"]["resetsAt"], "2026-12-19T23:01:00.000Z");
  EXPECT_TRUE(doc["usage"]["fiveHour"]["projectedLimitAt"].is_null());
  EXPECT_EQ(doc["usage"]["weekly"]["tokens"], 0);
  EXPECT_EQ(doc["usage"]["weekly"]["limit"], std::numeric_limits<std::int64_t>::max());
  const Json& session = doc["sessions"][0];
  EXPECT_EQ(session["title"], "bad \xEF\xBF\xBD title");
  EXPECT_EQ(session["contextFraction"], 0.5);
  EXPECT_TRUE(session["branch"].is_null());
  EXPECT_TRUE(session["process"]["cpuPercent"].is_null());
  EXPECT_EQ(session["process"]["terminal"], "kitty");
  EXPECT_EQ(session["process"]["tty"], "/dev/pts/3");
  EXPECT_TRUE(session["error"].is_null());
}

TEST(JsonReport, ATurnThatEndedInAnApiErrorCarriesItsText) {
  DumpReport report;
  SessionInfo s;
  s.id = "/p/a.jsonl";
  s.status = SessionStatus::done;
  s.errorText = "API Error: 401 \"invalid x-api-key\"";
  report.sessions = {s};
  const Json doc = Json::parse(formatJson(report));
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["sessions"][0]["status"], "done");
  EXPECT_EQ(doc["sessions"][0]["error"], "API Error: 401 \"invalid x-api-key\"");
}

// The report is printed raw to terminals too: invisible controls reach it
// only as escapes, and read back as the same text.
TEST(JsonReport, BidiAndC1ControlsAreWrittenAsEscapes) {
  const std::string title = "evil\xE2\x80\xAEtxt.exe \xD8\x9C\xE2\x81\xA6 c1\xC2\x9B caf\xC3\xA9 \xC2\xA0";
  DumpReport report;
  SessionInfo s;
  s.id = "/p/a.jsonl";
  s.title = title;
  report.sessions = {s};
  const std::string text = formatJson(report);
  for (const char* raw : {"\xE2\x80\xAE", "\xD8\x9C", "\xE2\x81\xA6", "\xC2\x9B"})
    EXPECT_EQ(text.find(raw), std::string::npos) << raw;
  EXPECT_NE(text.find("evil\\u202etxt.exe \\u061c\\u2066 c1\\u009b caf\xC3\xA9 \xC2\xA0"), std::string::npos) << text;
  EXPECT_EQ(Json::parse(text)["sessions"][0]["title"], title);
}

}  // namespace
}  // namespace qs
