#include "platform/Dump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qs {
namespace {

const std::string kBolt = "\xE2\x9A\xA1";
const std::string kDot = "    \xC2\xB7 ";

LogEvent event(const std::string& label) { return LogEvent{"1.0", LogEvent::Kind::text, label, {}, {}}; }

SessionInfo session(const std::string& title) {
  SessionInfo s;
  s.id = "/p/" + title;
  s.title = title;
  s.modelBadge = "Claude";
  s.projectName = "proj";
  return s;
}

TEST(FormatDump, HeaderAndUsage) {
  DumpReport r;
  EXPECT_EQ(formatDump(r), "claude binary: NOT FOUND\n5h: 0 / 1 wtok (0%)\n7d: 0 / 1 wtok (0%)\n");

  r.claudeBinary = "/home/u/.local/bin/claude";
  ClaudeProcess a;
  a.pid = 42;
  a.cwd = "/w/a b";
  a.elapsed = "1h5m";
  ClaudeProcess b = a;
  b.pid = 7;
  b.cwd = "/w/c";
  b.elapsed = "3m";
  r.orphans = {a, b};
  r.usage.fiveHour = UsageWindow{1234567.99, 50000000.7, 3 * 3600 + 12 * 60 + 59.9, std::nullopt};
  r.usage.weekly = UsageWindow{175000000, 350000000, 86400, std::nullopt};  // its reset is never shown
  EXPECT_EQ(formatDump(r),
            "claude binary: /home/u/.local/bin/claude\n"
            "orphan process: pid 42 /w/a b 1h5m\n"
            "orphan process: pid 7 /w/c 3m\n"
            "5h: 1234567 / 50000000 wtok (2%) resets in 3h12m\n"
            "7d: 175000000 / 350000000 wtok (50%)\n");
}

// Figures that are not finite or do not fit 64 bits still print as one number.
TEST(FormatDump, OutOfRangeFigures) {
  struct Case {
    double value;
    std::string text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {nan, "0"},
      {inf, "9223372036854775807"},
      {-inf, "-9223372036854775808"},
      {1e300, "9223372036854775807"},
      {-1e300, "-9223372036854775808"},
      {-2.9, "-2"},
      {9.2233720368547e18, "9223372036854700032"},
      {0.999, "0"},
  };
  for (const auto& c : cases) {
    DumpReport r;
    r.usage.weekly.weightedTokens = c.value;
    r.usage.weekly.limit = 1e18;
    SessionInfo s = session("t");
    s.process = ClaudeProcess{};
    s.process->pid = 5;
    s.process->cpuPercent = c.value;
    r.sessions = {s};
    const std::string out = formatDump(r);
    EXPECT_NE(out.find("\n7d: " + c.text + " / 1000000000000000000 wtok ("), std::string::npos) << c.value;
    EXPECT_NE(out.find(" " + kBolt + "pid 5 " + c.text + "%\n"), std::string::npos) << c.value << out;
  }
}

TEST(FormatDump, SessionBlocks) {
  SessionInfo full = session("Fix it");
  full.status = SessionStatus::waiting;
  full.modelBadge = "Opus";
  full.projectName = "site";
  full.process = ClaudeProcess{};
  full.process->pid = 9001;
  full.process->cpuPercent = 12.99;
  full.lastPrompt = std::string(200, 'p');
  full.activity = "Asks: Which?";
  full.todo = TodoProgress{2, 5};
  full.ask = AskQuestion{"Which?", {"Say \"hi\"", "back\\slash", "two\nlines\ttab\r\x01\x7F", "", "caf\xC3\xA9"}};
  full.events = {event("one"), event("two"), event(std::string(120, 'x')), event("four"), event("five")};

  SessionInfo bare = session("quiet");
  bare.status = SessionStatus::idle;
  bare.events = {event("a"), event("b")};

  SessionInfo noOptions = session("asks");
  noOptions.status = SessionStatus::waiting;
  noOptions.ask = AskQuestion{"Free text?", {}};

  SessionInfo failed = session("broke");
  failed.status = SessionStatus::done;
  failed.errorText = "API Error: 529 Overloaded";
  failed.activity = failed.errorText;

  DumpReport r;
  r.sessions = {full, bare, noOptions, failed};
  EXPECT_EQ(formatDump(r),
            "claude binary: NOT FOUND\n"
            "5h: 0 / 1 wtok (0%)\n"
            "7d: 0 / 1 wtok (0%)\n"
            "\n"
            "[waiting] Fix it  <Opus|site> " + kBolt + "pid 9001 12%\n"
            "  you: " + std::string(80, 'p') + "\n"
            "  act: Asks: Which?\n"
            "  todo: 2/5\n"
            "  ASK: Which? [\"Say \\\"hi\\\"\", \"back\\\\slash\", \"two\\nlines\\ttab\\r\\u{1}\\u{7F}\", \"\", \"caf\xC3\xA9\"]\n" +
            kDot + "two\n" + kDot + std::string(90, 'x') + "\n" + kDot + "four\n" + kDot + "five\n"
            "\n"
            "[idle] quiet  <Claude|proj>\n" +
            kDot + "a\n" + kDot + "b\n"
            "\n"
            "[waiting] asks  <Claude|proj>\n"
            "  ASK: Free text? []\n"
            "\n"
            "[done] broke  <Claude|proj>\n"
            "  ERROR: API Error: 529 Overloaded\n");
}

TEST(FormatDump, CutsCountCharactersNotBytes) {
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one flag: two code points, one character
  SessionInfo s = session("t");
  std::string prompt, label;
  for (int i = 0; i < 100; ++i) prompt += flag;
  s.lastPrompt = prompt;
  s.events = {event(prompt)};
  DumpReport r;
  r.sessions = {s};
  std::string want80, want90;
  for (int i = 0; i < 80; ++i) want80 += flag;
  for (int i = 0; i < 90; ++i) want90 += flag;
  const std::string out = formatDump(r);
  EXPECT_NE(out.find("\n  you: " + want80 + "\n"), std::string::npos);
  EXPECT_NE(out.find("\n" + kDot + want90 + "\n"), std::string::npos);
}

// Every text the dump prints comes from files or processes it does not
// control: none of it may reach the terminal as a control sequence.
TEST(FormatDump, ControlCharactersInTextsAreEscaped) {
  struct Case {
    std::string raw, shown;
  };
  const std::vector<Case> cases = {
      {"\x1B[2J\x1B]0;owned\x07", "\\u{1B}[2J\\u{1B}]0;owned\\u{7}"},
      {"a\nb\rc", "a\\nb\\rc"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"del\x7F c1\xC2\x80\xC2\x9B\xC2\x9F", "del\\u{7F} c1\\u{80}\\u{9B}\\u{9F}"},
      {"\x1B]8;;http://x\x1B\\link", "\\u{1B}]8;;http://x\\u{1B}\\link"},
      {"tab\tstays \"quoted\" back\\slash", "tab\tstays \"quoted\" back\\slash"},
      {"lone \x9B byte", "lone \xEF\xBF\xBD byte"},
      {"\xC2\xA0nbsp \xC2\xA9", "\xC2\xA0nbsp \xC2\xA9"},
      {"evil\xE2\x80\xAEtxt.exe", "evil\\u{202E}txt.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
       "\\u{202A}\\u{202D}\\u{2066}\\u{2069}\\u{200E}\\u{200F}\\u{61C}"},
      {"\xE2\x80\x8D zwj \xE2\x81\xA0 stay", "\xE2\x80\x8D zwj \xE2\x81\xA0 stay"},
  };
  for (const Case& c : cases) {
    SessionInfo s = session(c.raw);
    s.modelBadge = c.raw;
    s.projectName = c.raw;
    s.lastPrompt = c.raw;
    s.activity = c.raw;
    s.ask = AskQuestion{c.raw, {c.raw}};
    s.events = {event(c.raw)};
    ClaudeProcess orphan;
    orphan.pid = 7;
    orphan.cwd = c.raw;
    orphan.elapsed = c.raw;
    DumpReport r;
    r.claudeBinary = c.raw;
    r.orphans = {orphan};
    r.sessions = {s};
    const std::string out = formatDump(r);
    EXPECT_EQ(out.substr(0, out.find("5h: ")),
              "claude binary: " + c.shown + "\norphan process: pid 7 " + c.shown + " " + c.shown + "\n")
        << c.shown;
    const std::string block = out.substr(out.find("\n\n[") + 1);
    const std::string inQuotes = out.substr(out.find(" [\"") + 2, out.find("\"]\n") - out.find(" [\"") - 1);
    EXPECT_EQ(block, "\n[idle] " + c.shown + "  <" + c.shown + "|" + c.shown + ">\n  you: " + c.shown +
                         "\n  act: " + c.shown + "\n  ASK: " + c.shown + " [" + inQuotes + "]\n" + kDot +
                         c.shown + "\n")
        << c.shown;
    for (unsigned char byte : out)
      EXPECT_TRUE(byte >= 0x20 || byte == '\n' || byte == '\t') << c.shown << " leaks byte " << int(byte);
  }
}

TEST(FormatDump, TextsAreCutBeforeTheyAreEscaped) {
  SessionInfo s = session("t");
  s.lastPrompt = std::string(79, 'p') + "\x1B\x1B\x1B";
  s.events = {event(std::string(89, 'e') + "\n\n")};
  DumpReport r;
  r.sessions = {s};
  const std::string out = formatDump(r);
  EXPECT_NE(out.find("\n  you: " + std::string(79, 'p') + "\\u{1B}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n" + kDot + std::string(89, 'e') + "\\n\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace qs
