#include "platform/StatusLine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>

#include "support/TestSupport.h"

namespace qs {
namespace {

const std::string kDot = " \xC2\xB7 ";

SessionInfo session(const std::string& id, SessionStatus status, const std::string& title = "t") {
  SessionInfo s;
  s.id = "/p/" + id + ".jsonl";
  s.sessionId = id;
  s.status = status;
  s.title = title;
  s.projectName = "proj";
  return s;
}

struct TextCase {
  const char* name;
  std::vector<SessionStatus> statuses;
  std::vector<std::string> permissionSessions;
  const char* text;
  const char* cssClass;
};

class StatusText : public ::testing::TestWithParam<TextCase> {};

TEST_P(StatusText, CountsWhatWaitsAndWhatWorks) {
  const auto& c = GetParam();
  UsageSnapshot usage;
  usage.fiveHour = UsageWindow{42, 100, std::nullopt, std::nullopt};
  std::vector<SessionInfo> sessions;
  for (std::size_t i = 0; i < c.statuses.size(); ++i) sessions.push_back(session("s" + std::to_string(i), c.statuses[i]));
  std::vector<PermissionRequest> permissions;
  for (const auto& id : c.permissionSessions) permissions.push_back(PermissionRequest{id + ".json", id, "Allow?", 0});
  const StatusLine::State state{usage, sessions, permissions, 200000};
  EXPECT_EQ(StatusLine::text(state), c.text);
  EXPECT_EQ(StatusLine::cssClass(state), c.cssClass);
  EXPECT_EQ(StatusLine::polybar(state), c.text);
}

using S = SessionStatus;
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusText,
    ::testing::Values(
        TextCase{"NoSessions", {}, {}, "5h 42%", "idle"},
        TextCase{"IdleAndDoneOnly", {S::idle, S::done}, {}, "5h 42%", "idle"},
        TextCase{"Working", {S::working, S::idle, S::working}, {}, "5h 42% \xC2\xB7 2 working", "working"},
        TextCase{"WaitingComesFirst", {S::waiting, S::working, S::waiting}, {},
                 "5h 42% \xC2\xB7 2 waiting \xC2\xB7 1 working", "waiting"},
        // A permission request for a working session makes it wait; one for a
        // session already waiting counts once.
        TextCase{"PermissionRequestsWaitToo", {S::working, S::waiting, S::working}, {"s0", "s1"},
                 "5h 42% \xC2\xB7 2 waiting \xC2\xB7 1 working", "waiting"},
        TextCase{"RequestOfAnUnlistedSession", {}, {"elsewhere"}, "5h 42% \xC2\xB7 1 waiting", "waiting"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(StatusLine, ATurnThatEndedInAnApiErrorShowsAsAnError) {
  std::vector<SessionInfo> sessions{session("a", SessionStatus::done, "Rebuild"), session("b", SessionStatus::working)};
  sessions[0].errorText = "API Error: 529 Overloaded";
  const StatusLine::State state{UsageSnapshot{}, sessions, {}, 200000};
  EXPECT_EQ(StatusLine::text(state), "5h 0%" + kDot + "1 working" + kDot + "1 error");
  EXPECT_EQ(StatusLine::cssClass(state), "error");
  EXPECT_NE(StatusLine::tooltip(state).find("\nerror" + kDot + "Rebuild"), std::string::npos) << StatusLine::tooltip(state);
  // Waiting still comes first.
  sessions.push_back(session("c", SessionStatus::waiting));
  EXPECT_EQ(StatusLine::cssClass({UsageSnapshot{}, sessions, {}, 200000}), "waiting");
}

TEST(StatusLine, WaybarLineIsOneJsonObjectWithEscapedMarkup) {
  test::ScopedEnv tz{"TZ", "UTC"};
  tzset();
  UsageSnapshot usage;
  usage.computedAt = 1797721200;  // 2026-12-19T23:00:00Z
  usage.fiveHour = UsageWindow{42, 100, 3600, std::nullopt};
  usage.fiveHour.projectedLimitAt = usage.computedAt + 1800;
  usage.weekly = UsageWindow{10, 100, std::nullopt, std::nullopt};
  usage.weeklyFable = UsageWindow{5, 100, std::nullopt, std::nullopt};
  std::vector<SessionInfo> sessions{session("a", S::waiting, "Fix <b> & </span>\ttab"), session("b", S::working)};
  sessions[0].branch = "feature/x";
  sessions[0].contextTokens = 170000;
  sessions[0].ask = AskQuestion{"Use <i>?", {"Yes"}};
  const std::vector<PermissionRequest> permissions{{"r.json", "b", "Allow Bash & more", 0}};
  const StatusLine::State state{usage, sessions, permissions, 200000};

  const std::string line = StatusLine::waybar(state);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto doc = nlohmann::json::parse(line);
  EXPECT_EQ(doc["text"], "5h 42%" + kDot + "2 waiting");
  EXPECT_EQ(doc["class"], "waiting");
  EXPECT_EQ(doc["percentage"], 42);
  EXPECT_EQ(doc["tooltip"], "5h 42%" + kDot + "resets 00:00" + kDot + "limit \xE2\x89\x88 23:30 at this pace\n" +
                                "7d 10%" + kDot + "Fable 5%\n" +
                                "Permission: Allow Bash &amp; more\n" +
                                "waiting" + kDot + "Fix &lt;b&gt; &amp; &lt;/span&gt;tab" + kDot +
                                "proj (feature/x)" + kDot + "context 85%\n" +
                                "    Use &lt;i&gt;?\n" +
                                "working" + kDot + "t" + kDot + "proj");
  tzset();
}

TEST(StatusLine, Escaping) {
  struct EscapeCase {
    std::string raw, pango, polybar;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a & b < c > d", "a &amp; b &lt; c &gt; d", "a & b < c > d"},
      {"&amp;", "&amp;amp;", "&amp;"},
      {"%{F#f00}red%{F-}", "%{F#f00}red%{F-}", "% {F#f00}red% {F-}"},
      {"%%{", "%%{", "%% {"},
      {"100% sure", "100% sure", "100% sure"},
      {"ends with %", "ends with %", "ends with %"},
      {"two\nlines\r\x1b[0m", "two\nlines[0m", "two lines  [0m"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte"},
      {"evil\xE2\x80\xAEtxt.exe", "eviltxt.exe", "evil txt.exe"},
      {"\xE2\x81\xA6" "a\xE2\x81\xA9\xD8\x9C\xE2\x80\x8F", "a", " a   "},
      {"c1\xC2\x9B[0m \xC2\xA9", "c1[0m \xC2\xA9", "c1 [0m \xC2\xA9"},
      {"\xE2\x80\x8D zwj stays", "\xE2\x80\x8D zwj stays", "\xE2\x80\x8D zwj stays"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusLine::pangoEscaped(c.raw), c.pango) << c.raw;
    EXPECT_EQ(StatusLine::polybarEscaped(c.raw), c.polybar) << c.raw;
  }
}

}  // namespace
}  // namespace qs
