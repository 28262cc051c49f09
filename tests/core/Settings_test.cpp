#include "core/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "core/JSONLine.h"
#include "support/TestSupport.h"

namespace qs {
namespace {


class SettingsTest : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv homeEnv{"HOME", home.path()};
  test::ScopedEnv xdgEnv{"XDG_CONFIG_HOME", std::nullopt};
  std::string current() const { return home / ".config/quillstone/settings.json"; }
  std::string legacy() const { return home / ".config/fern-hollow/settings.json"; }
};

TEST_F(SettingsTest, Defaults) {
  Settings s;
  EXPECT_TRUE(s.usageAPIEnabled);
  EXPECT_EQ(s.fiveHourLimit, 50000000);
  EXPECT_EQ(s.weeklyLimit, 350000000);
  EXPECT_EQ(s.weeklyFableLimit, 180000000);
  EXPECT_EQ(s.weightInput, 1.0);
  EXPECT_EQ(s.weightOutput, 5.0);
  EXPECT_EQ(s.weightCacheCreate, 1.25);
  EXPECT_EQ(s.weightCacheRead, 0.1);
  const std::vector<std::string> firstSix = {"com.googlecode.iterm2",  "com.mitchellh.ghostty", "dev.warp.Warp-Stable",
                                             "com.github.wez.wezterm", "net.kovidgoyal.kitty",  "com.apple.Terminal"};
  ASSERT_GE(s.terminalBundleIds.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(s.terminalBundleIds.begin(), s.terminalBundleIds.begin() + 6), firstSix);
  EXPECT_FALSE(s.weeklyResetDate);
  EXPECT_TRUE(s.terminals.empty());
  EXPECT_TRUE(s.soundsEnabled);
  EXPECT_TRUE(s.keystrokeAnswers);
  EXPECT_EQ(s.showIdleHours, 12);
  EXPECT_EQ(s.maxSessions, 8);
  EXPECT_EQ(s.wingWidth, 96);
  EXPECT_EQ(s.claudeRoot, home.path() + "/.claude/projects");
  EXPECT_FALSE(s.claudeBinary);
  EXPECT_EQ(s.resumePermissionMode, "acceptEdits");
  EXPECT_EQ(s.screen, "primary");
}

TEST_F(SettingsTest, NumbersAreClamped) {
  struct Case {
    std::string json;
    double Settings::*field;
    double expected;
  };
  const std::vector<Case> cases = {
      {R"({"showIdleHours":0})", &Settings::showIdleHours, 0.1},
      {R"({"showIdleHours":1000})", &Settings::showIdleHours, 168},
      {R"({"showIdleHours":2.5})", &Settings::showIdleHours, 2.5},
      {R"({"wingWidth":10})", &Settings::wingWidth, 40},
      {R"({"wingWidth":300})", &Settings::wingWidth, 240},
      {R"({"fiveHourLimit":0})", &Settings::fiveHourLimit, 1},
      {R"({"fiveHourLimit":123456789012345678901234567890})", &Settings::fiveHourLimit, 1.2345678901234568e29},
      {R"({"weeklyLimit":0.5})", &Settings::weeklyLimit, 1},
      {R"({"weeklyFableLimit":-7})", &Settings::weeklyFableLimit, 1},
      {R"({"weightOutput":-2})", &Settings::weightOutput, 0},
      {R"({"weightInput":3})", &Settings::weightInput, 3},
      {R"({"weightCacheCreate":-0.5})", &Settings::weightCacheCreate, 0},
      {R"({"weightCacheRead":0.25})", &Settings::weightCacheRead, 0.25},
      {R"({"contextWindow":1000000})", &Settings::contextWindow, 1000000},
      {R"({"contextWindow":10})", &Settings::contextWindow, 1000},
      {R"({"contextWindow":"big"})", &Settings::contextWindow, 200000},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Settings::parse(c.json).*c.field, c.expected) << c.json;

  const std::vector<std::pair<std::string, long long>> sessions = {
      {"0", 1}, {"500", 50}, {"7.9", 7}, {"-3", 1}, {"1e300", 50}, {"12", 12},
      {"99999999999999999999999", 50}, {"-99999999999999999999999", 1}};
  for (const auto& [value, expected] : sessions)
    EXPECT_EQ(Settings::parse(R"({"maxSessions":)" + value + "}").maxSessions, expected) << value;
}

// A number simdjson cannot hold as it stands costs its own key, never the others.
TEST_F(SettingsTest, OneNumberOutOfReachLeavesTheOtherKeys) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"12345678901234567890123", 1.2345678901234568e22},
      {"-12345678901234567890123", 1},
      {"18446744073709551615", 18446744073709551615.0},
      {"1e999", 350000000},
      {"-1E+999", 350000000},
      {"1" + std::string(400, '0'), 350000000},
      {"1000e306", 350000000},
      {"0.00001e310", 1e305},
      {"1e-999", 1},
      {"0.001e-400", 1},
      {"1e0000000000000000000007", 1e7},
  };
  for (const auto& [value, expected] : cases) {
    const Settings s =
        Settings::parse(R"({"claudeBinary":"/bin/true","weeklyLimit":)" + value + R"(,"maxSessions":3})");
    EXPECT_EQ(s.claudeBinary, "/bin/true") << value;
    EXPECT_EQ(s.maxSessions, 3) << value;
    EXPECT_DOUBLE_EQ(s.weeklyLimit, expected) << value;
  }
  // A byte-order mark in front is no reason to drop the file either.
  EXPECT_EQ(Settings::parse("\xEF\xBB\xBF{\"maxSessions\":3}").maxSessions, 3);
}

TEST_F(SettingsTest, ListsStringsAndModes) {
  const auto defaults = Settings().terminalBundleIds;
  EXPECT_EQ(Settings::parse(R"({"terminalBundleIds":[]})").terminalBundleIds, defaults);
  EXPECT_EQ(Settings::parse(R"({"terminalBundleIds":["a.b","Mixed.Case"]})").terminalBundleIds,
            (std::vector<std::string>{"a.b", "Mixed.Case"}));
  EXPECT_EQ(Settings::parse(R"({"terminals":[]})").terminals, std::vector<std::string>{});
  EXPECT_EQ(Settings::parse(R"({"terminals":["XTerm","\u00dcBERterm"]})").terminals,
            (std::vector<std::string>{"xterm", "\xC3\xBC" "berterm"}));

  EXPECT_FALSE(Settings::parse(R"({"claudeBinary":""})").claudeBinary);
  EXPECT_EQ(Settings::parse(R"({"claudeBinary":"~/bin/claude"})").claudeBinary, "~/bin/claude");  // as written
  // A big integer elsewhere does not disturb digits inside strings.
  Settings big = Settings::parse(R"({"claudeBinary":"/opt/\"12345678901234567890123\"","weeklyLimit":12345678901234567890123})");
  EXPECT_EQ(big.claudeBinary, "/opt/\"12345678901234567890123\"");
  EXPECT_DOUBLE_EQ(big.weeklyLimit, 1.2345678901234568e22);
  EXPECT_EQ(Settings::parse(R"({"claudeRoot":"~/elsewhere"})").claudeRoot, home.path() + "/elsewhere");
  EXPECT_EQ(Settings::parse(R"({"claudeRoot":""})").claudeRoot, "");

  for (std::string mode : {"acceptEdits", "auto", "bypassPermissions", "manual", "dontAsk", "plan"})
    EXPECT_EQ(Settings::parse(R"({"resumePermissionMode":")" + mode + "\"}").resumePermissionMode, mode);
  const std::vector<std::pair<std::string, std::string>> modes = {
      {R"("default")", "manual"}, {R"("Plan")", "acceptEdits"}, {R"("yolo")", "acceptEdits"}, {"3", "acceptEdits"}};
  for (const auto& [json, expected] : modes)
    EXPECT_EQ(Settings::parse(R"({"resumePermissionMode":)" + json + "}").resumePermissionMode, expected) << json;

  const std::vector<std::pair<std::string, std::string>> screens = {
      {R"("pointer")", "pointer"}, {R"("HDMI-1")", "HDMI-1"}, {R"("primary")", "primary"},
      {R"("")", "primary"},       {"2", "primary"},           {"null", "primary"}};
  for (const auto& [json, expected] : screens)
    EXPECT_EQ(Settings::parse(R"({"screen":)" + json + "}").screen, expected) << json;

  EXPECT_EQ(Settings::parse(R"({"weeklyResetISO":"2025-03-01T12:00:00Z"})").weeklyResetDate, 1740830400);
  EXPECT_EQ(Settings::parse(R"({"weeklyResetISO":"2025-03-01T12:00:00+01:00"})").weeklyResetDate, 1740826800);
  EXPECT_FALSE(Settings::parse(R"({"weeklyResetISO":"2025-03-01T12:00:00.000Z"})").weeklyResetDate);
  EXPECT_FALSE(Settings::parse(R"({"weeklyResetISO":"next monday"})").weeklyResetDate);

  const std::vector<std::pair<std::string, Settings::Notifications>> whens = {
      {R"("whenCollapsed")", Settings::Notifications::whenCollapsed},
      {R"("always")", Settings::Notifications::always},
      {R"("never")", Settings::Notifications::never},
      {R"("Never")", Settings::Notifications::whenCollapsed},
      {"false", Settings::Notifications::whenCollapsed}};
  for (const auto& [json, expected] : whens)
    EXPECT_EQ(Settings::parse(R"({"notifications":)" + json + "}").notifications, expected) << json;

  Settings flags = Settings::parse(R"({"usageAPIEnabled":false,"soundsEnabled":false,"keystrokeAnswers":false})");
  EXPECT_FALSE(flags.usageAPIEnabled);
  EXPECT_FALSE(flags.soundsEnabled);
  EXPECT_FALSE(flags.keystrokeAnswers);
}

// Values of another type, other keys and broken files all leave defaults.
TEST_F(SettingsTest, BadShapes) {
  const Settings defaults;
  for (std::string json : {
           R"([{"maxSessions":3}])", R"("maxSessions")", "42", "null", "", "{", R"({"maxSessions":3,})",
           R"({"maxSessions":"3"})", R"({"MaxSessions":3})", R"({"usageAPIEnabled":0})",
           R"({"soundsEnabled":"false"})", R"({"terminalBundleIds":"com.x"})", R"({"terminalBundleIds":["a",1]})",
           R"({"terminals":"xterm"})", R"({"terminals":["a",null]})", R"({"claudeRoot":5})",
           R"({"claudeBinary":["x"]})", R"({"weeklyResetISO":1740830400})", R"({"showIdleHours":true})",
           R"({"unknown":{"deep":[1,2,3]}})"}) {
    EXPECT_EQ(Settings::parse(json), defaults) << json;
  }
  // One bad key leaves the others in force.
  Settings mixed = Settings::parse(R"({"maxSessions":"3","wingWidth":100})");
  EXPECT_EQ(mixed.maxSessions, 8);
  EXPECT_EQ(mixed.wingWidth, 100);
  // Invalid UTF-8 reads as U+FFFD rather than discarding the file.
  EXPECT_EQ(Settings::parse("{\"terminals\":[\"a\xFF\"]}").terminals, std::vector<std::string>{"a\xEF\xBF\xBD"});
}

TEST_F(SettingsTest, LoadReadsTheConfigurationDirectory) {
  EXPECT_EQ(Settings::load(), Settings());
  EXPECT_FALSE(test::exists(current()));  // loading creates nothing

  test::writeFile(current(), R"({"maxSessions":3})");
  EXPECT_EQ(Settings::load().maxSessions, 3);

  // An absolute XDG_CONFIG_HOME moves the directory; a relative one is ignored.
  test::writeFile(home / "xdg/quillstone/settings.json", R"({"maxSessions":4})");
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", home / "xdg");
    EXPECT_EQ(Settings::load().maxSessions, 4);
  }
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "xdg");
    EXPECT_EQ(Settings::load().maxSessions, 3);
  }
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(Settings::load().maxSessions, 3);
  }
  // A directory where the file should be reads as no file.
  test::TempDir other;
  test::ScopedEnv otherHome("HOME", other.path());
  test::writeFile(other / ".config/quillstone/settings.json/inner", "x");
  EXPECT_EQ(Settings::load(), Settings());
}

TEST_F(SettingsTest, OnlyARegularFileIsRead) {
  // A FIFO nobody writes to must not hang the start of the program.
  test::writeFile(home / ".config/quillstone/keep", "");
  ASSERT_EQ(mkfifo(current().c_str(), 0600), 0);
  EXPECT_EQ(Settings::load(), Settings());
  // A settings file kept elsewhere and linked into place is still read.
  ASSERT_EQ(unlink(current().c_str()), 0);
  test::writeFile(home / "dotfiles/settings.json", R"({"maxSessions":9})");
  ASSERT_EQ(symlink((home / "dotfiles/settings.json").c_str(), current().c_str()), 0);
  EXPECT_EQ(Settings::load().maxSessions, 9);
}

TEST_F(SettingsTest, FileOverOneMebibyteGivesTheDefaultsAndOneLine) {
  const std::string head = R"({"maxSessions":3,"pad":")";
  const std::string tail = R"("})";
  struct Case {
    std::size_t size;
    bool read;
  } cases[] = {{Settings::kMaxFileBytes, true}, {Settings::kMaxFileBytes + 1, false}, {64u << 20, false}};
  ASSERT_EQ(Settings::kMaxFileBytes, 1u << 20);
  for (const Case& c : cases) {
    test::writeFile(current(), head + std::string(c.size - head.size() - tail.size(), ' ') + tail);
    testing::internal::CaptureStderr();
    Settings loaded = Settings::load();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.maxSessions, c.read ? 3 : Settings().maxSessions) << c.size;
    if (c.read) {
      EXPECT_EQ(err, "") << c.size;
    } else {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find(current()), std::string::npos) << err;
      EXPECT_NE(err.find("default settings"), std::string::npos) << err;
    }
  }
}

TEST_F(SettingsTest, LegacyFileIsCopiedOnlyWhenNoCurrentOne) {
  test::writeFile(legacy(), R"({"maxSessions":5})");
  EXPECT_EQ(Settings::load().maxSessions, 5);
  EXPECT_EQ(test::readFile(current()), R"({"maxSessions":5})");
  EXPECT_TRUE(test::exists(legacy()));

  test::writeFile(legacy(), R"({"maxSessions":6})");
  EXPECT_EQ(Settings::load().maxSessions, 5);  // the current file exists now: no copy
  EXPECT_EQ(test::readFile(current()), R"({"maxSessions":5})");

  // Under XDG_CONFIG_HOME the legacy directory is the sibling there.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", home / "xdg");
  test::writeFile(home / "xdg/fern-hollow/settings.json", R"({"maxSessions":7})");
  EXPECT_EQ(Settings::load().maxSessions, 7);
  EXPECT_TRUE(test::exists(home / "xdg/quillstone/settings.json"));
}

TEST_F(SettingsTest, TemplateIsWrittenOnlyWhenMissing) {
  Settings::writeTemplateIfMissing();
  EXPECT_EQ(test::readFile(current()), Settings::templateText());
  // The template's values are the defaults.
  EXPECT_EQ(Settings::load(), Settings());

  test::writeFile(current(), R"({"maxSessions":2})");
  Settings::writeTemplateIfMissing();
  EXPECT_EQ(test::readFile(current()), R"({"maxSessions":2})");
}

}  // namespace
}  // namespace qs
