#include "core/ProcessScanner.h"

#include <gtest/gtest.h>

#include <set>

namespace qs {
namespace {

using namespace ProcessScanner;

// ---- etime ---------------------------------------------------------------

TEST(ProcessScannerEtime, SecondsAndShortText) {
  struct Case {
    const char* etime;
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {"05:07", 307, "5m"},
      {"01:02:03", 3723, "1h2m"},
      {"2-03:04:05", 183845, "2d3h"},
      {"59", 59, "0m"},
      {"3600", 3600, "1h0m"},
      {"x-01:00", 60, "1m"},
      {"", 0, "0m"},
      // More cases from the same rules.
      {"1-00:00:00", 86400, "1d0h"},
      {"-01:00", 60, "1m"},          // empty day count
      {"1:2:3:4", 0, "0m"},          // four clock numbers
      {"ab:07", 7, "0m"},            // a piece that is not a number is dropped
      {"10::05", 605, "10m"},        // empty pieces vanish
      {"999999999999999-00:00", 0, "0m"},  // overflow counts as unparseable
      {"123456789012345678901:00", 0, "0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(etimeSeconds(c.etime), c.seconds) << c.etime;
    EXPECT_EQ(prettyElapsed(c.etime), c.text) << c.etime;
  }
}

// ---- parseRow ------------------------------------------------------------

TEST(ProcessScannerParseRow, Fields) {
  auto row = parseRow("   412     1   501   12.5   01:02:03   /usr/local/bin/claude  ");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, (PsRow{412, 1, 501, 12.5, "01:02:03", "/usr/local/bin/claude"}));
}

TEST(ProcessScannerParseRow, CommKeepsSingleInnerSpaces) {
  struct Case {
    const char* line;
    const char* comm;
  } cases[] = {
      {"7 1 501 0.0 00:01 /Users/a/My Tools/claude", "/Users/a/My Tools/claude"},
      {"7 1 501 0.0 00:01 /Users/a/My    Tools/claude", "/Users/a/My Tools/claude"},
      {"7 1 501 0.0 00:01 Code Helper (Plugin)", "Code Helper (Plugin)"},
      {"7 1 501 0.0 00:01 tmux: server", "tmux: server"},
      {"7 1 501 0.0 00:01 a\tb", "a\tb"},  // tabs are not separators
  };
  for (const auto& c : cases) {
    auto row = parseRow(c.line);
    ASSERT_TRUE(row) << c.line;
    EXPECT_EQ(row->comm, c.comm);
  }
}

TEST(ProcessScannerParseRow, CpuForms) {
  struct Case {
    const char* field;
    std::optional<double> cpu;
  } cases[] = {
      {"0.0", 0.0},     {"12.5", 12.5},  {"123", 123.0},  // procps drops the point from 100 up
      {"7", 7.0},       {"abc", {}},     {"1e5", {}},    {"nan", {}},
      {"inf", {}},      {"1.2.3", {}},   {"12,5", {}},
  };
  for (const auto& c : cases) {
    auto row = parseRow(std::string("1 0 0 ") + c.field + " 00:01 init");
    ASSERT_EQ(row.has_value(), c.cpu.has_value()) << c.field;
    if (row) {
      EXPECT_DOUBLE_EQ(row->cpu, *c.cpu) << c.field;
    }
  }
}

TEST(ProcessScannerParseRow, Rejects) {
  const char* lines[] = {
      "",
      "   ",
      "12 1 501 0.0 00:01",                   // five fields
      "abc 1 501 0.0 00:01 claude",           // pid not a number
      "12x 1 501 0.0 00:01 claude",           // pid not whole
      "12 1 -501 0.0 00:01 claude",           // uid is unsigned
      "12 1 4294967296 0.0 00:01 claude",     // uid beyond 32 bits
      "2147483648 1 501 0.0 00:01 claude",    // pid beyond 32 bits
      "12\t1 501 0.0 00:01 claude x",         // "12\t1" is one field
  };
  for (const char* line : lines) EXPECT_FALSE(parseRow(line)) << '"' << line << '"';
  EXPECT_TRUE(parseRow("12 1 4294967295 0.0 00:01 claude"));
}

// ---- terminal ancestors ----------------------------------------------------

PsRow row(std::int32_t pid, std::int32_t ppid, std::string comm, std::uint32_t uid = 501) {
  return PsRow{pid, ppid, uid, 0.0, "00:10", std::move(comm)};
}

// A chain of processes: names[0] is the child of names[1], and so on; the
// last one's parent is pid 1. Pids count down from 100 + size.
std::vector<PsRow> chain(const std::vector<std::string>& names) {
  std::vector<PsRow> rows;
  std::int32_t pid = 100 + static_cast<std::int32_t>(names.size());
  for (std::size_t i = 0; i < names.size(); ++i, --pid) {
    std::int32_t parent = i + 1 < names.size() ? pid - 1 : 1;
    rows.push_back(row(pid, parent, names[i]));
  }
  rows.push_back(row(1, 0, "launchd"));
  return rows;
}

TEST(ProcessScannerTerminal, NearestAncestorAndTableOrder) {
  struct Case {
    std::vector<std::string> chain;  // the process first, then its ancestors
    std::optional<std::string> name;
    int hopsUp;  // which ancestor (1 = parent)
  } cases[] = {
      {{"claude", "zsh", "/Applications/iTerm.app/Contents/MacOS/iTerm2"}, "iTerm", 2},
      {{"claude", "zsh", "Cursor Helper (Plugin)"}, "Cursor", 2},
      {{"claude", "zsh", "Code Helper (Plugin)"}, "VS Code", 2},
      {{"claude", "bash", "tmux: server", "zsh", "ghostty"}, "tmux", 2},
      {{"claude", "zellij", "kitty"}, "Zellij", 1},
      {{"claude", "quillstone"}, "Hollow", 1},
      {{"claude", "Ghostty"}, "Ghostty", 1},  // names are lower-cased first
      {{"claude", "zsh", "login", "Terminal"}, "Terminal", 3},
      {{"ghostty", "bash", "sshd"}, {}, 0},  // the process itself is never examined
      {{"claude", "bash", "sshd"}, {}, 0},   // reaches pid 1 without a match
      // Linux task names.
      {{"claude", "bash", "gnome-terminal-"}, "Terminal", 2},
      {{"claude", "bash", "xfce4-terminal"}, "Terminal", 2},
      {{"claude", "bash", "konsole"}, "Konsole", 2},
      {{"claude", "fish", "ptyxis-agent", "ptyxis"}, "Ptyxis", 2},
      {{"claude", "bash", "urxvtd"}, "URxvt", 2},
      {{"claude", "bash", "xterm"}, "xterm", 2},
      {{"claude", "bash", "foot"}, "foot", 2},
      {{"claude", "bash", "st"}, "st", 2},
      {{"claude", "bash", "kgx"}, "Console", 2},
      {{"claude", "bash", "code"}, "VS Code", 2},
      {{"claude", "bash", "screen"}, "screen", 2},
      {{"claude", "bash", "warp-terminal"}, "Warp", 2},
      // Short Linux fragments must not fire inside other names.
      {{"claude", "bash", "startplasma-x11", "systemd"}, {}, 0},
      {{"claude", "bash", "decoder", "sshd"}, {}, 0},
      {{"claude", "bash", "footswitchd", "stunnel"}, {}, 0},
      {{"claude", "bash", "xterm-helper"}, {}, 0},
  };
  for (const auto& c : cases) {
    auto rows = chain(c.chain);
    auto table = tableByPid(rows);
    auto found = terminalAncestor(rows[0].pid, table, 15);
    ASSERT_EQ(found.has_value(), c.name.has_value()) << c.chain.back();
    if (found) {
      EXPECT_EQ(found->first, *c.name);
      EXPECT_EQ(found->second, rows[static_cast<std::size_t>(c.hopsUp)].pid);
    }
  }
}

TEST(ProcessScannerTerminal, HopLimit) {
  // The terminal sits `depth` ancestors above the process.
  for (int depth : {1, 14, 15, 16, 20}) {
    std::vector<std::string> names{"claude"};
    for (int i = 1; i < depth; ++i) names.push_back("bash");
    names.push_back("alacritty");
    auto rows = chain(names);
    auto found = terminalAncestor(rows[0].pid, tableByPid(rows), 15);
    EXPECT_EQ(found.has_value(), depth <= 15) << depth;
  }
  auto rows = chain({"claude", "kitty"});
  EXPECT_FALSE(terminalAncestor(rows[0].pid, tableByPid(rows), 0));
  EXPECT_TRUE(terminalAncestor(rows[0].pid, tableByPid(rows), 1));
}

TEST(ProcessScannerTerminal, MissingRowsEndTheWalk) {
  std::vector<PsRow> rows{row(50, 40, "claude"), row(30, 20, "kitty")};  // 40 is absent
  EXPECT_FALSE(terminalAncestor(50, tableByPid(rows), 15));
  EXPECT_FALSE(terminalAncestor(99, tableByPid(rows), 15));  // the pid itself absent
  // A parent pid of 1 stops the walk even when a row for pid 1 would match.
  std::vector<PsRow> toInit{row(50, 1, "claude"), row(1, 0, "terminal")};
  EXPECT_FALSE(terminalAncestor(50, tableByPid(toInit), 15));
}

TEST(ProcessScannerTerminal, LaterDuplicateRowIsWalked) {
  std::vector<PsRow> rows{row(50, 40, "claude"), row(40, 1, "kitty"), row(40, 1, "wezterm-gui")};
  auto found = terminalAncestor(50, tableByPid(rows), 15);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "WezTerm");
}

TEST(ProcessScannerTerminal, SignatureTable) {
  const auto& sigs = terminalSignatures();
  const std::vector<std::pair<std::string, std::string>> first16 = {
      {"quillstone", "Hollow"}, {"fernhollow", "Hollow"}, {"ghostty", "Ghostty"},
      {"iterm", "iTerm"},       {"wezterm", "WezTerm"},   {"kitty", "kitty"},
      {"alacritty", "Alacritty"}, {"warp", "Warp"},      {"tmux", "tmux"},
      {"zellij", "Zellij"},     {"cursor", "Cursor"},     {"code helper", "VS Code"},
      {"electron", "VS Code"},  {"zed", "Zed"},           {"hyper", "Hyper"},
      {"terminal", "Terminal"}};
  ASSERT_GT(sigs.size(), first16.size());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < sigs.size(); ++i) {
    if (i < first16.size()) {
      EXPECT_EQ(sigs[i].fragment, first16[i].first);
      EXPECT_EQ(sigs[i].name, first16[i].second);
      EXPECT_FALSE(sigs[i].wholeName);
    }
    // Task names are at most 15 bytes; a longer fragment could never match.
    EXPECT_LE(sigs[i].fragment.size(), 15u) << sigs[i].fragment;
    EXPECT_TRUE(seen.insert(sigs[i].fragment).second) << sigs[i].fragment;
    // A later row that an earlier one always shadows would be dead.
    for (std::size_t j = 0; j < i; ++j) {
      bool shadowed = sigs[j].wholeName ? sigs[i].fragment == sigs[j].fragment
                                        : sigs[i].fragment.find(sigs[j].fragment) != std::string::npos;
      EXPECT_FALSE(shadowed) << sigs[i].fragment << " under " << sigs[j].fragment;
    }
  }
}

// ---- building the process list -----------------------------------------------

TEST(ProcessScannerBuild, KeepsOwnClaudeExecutables) {
  std::vector<PsRow> rows{
      {1, 0, 0, 0.0, "10-00:00:00", "init"},
      {10, 1, 0, 0.0, "1-00:00:00", "tmux: server"},  // another user's, still walked
      {11, 10, 501, 3.5, "01:02:03", "claude"},
      {12, 10, 502, 0.0, "00:05", "claude"},                   // another user
      {13, 10, 501, 0.0, "00:05", "claude-code"},
      {14, 10, 501, 0.0, "00:05", "Claude"},
      {15, 10, 501, 0.0, "00:05", "/Applications/Claude.app/Contents/Resources/claude"},
      {16, 1, 501, 101.0, "2-03:04:05", "/Users/a/My Tools/claude"},
      {17, 1, 501, 0.0, "00:05", "/opt/claude/bin/claude"},
  };
  std::vector<std::int32_t> asked;
  auto cwdOf = [&](std::int32_t pid) -> std::optional<std::string> {
    asked.push_back(pid);
    if (pid == 17) return std::nullopt;
    return "/work/p" + std::to_string(pid);
  };
  auto ttyOf = [](std::int32_t pid) -> std::optional<std::string> {
    if (pid == 11) return "/dev/pts/3";
    return std::nullopt;
  };
  auto list = buildProcesses(rows, 501, cwdOf, ttyOf);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (ClaudeProcess{11, 3.5, "1h2m", 3723, "/work/p11", "tmux", 10, "/dev/pts/3", {}}));
  EXPECT_EQ(list[1], (ClaudeProcess{16, 101.0, "2d3h", 183845, "/work/p16", {}, {}, {}, {}}));
  EXPECT_EQ(list[2], (ClaudeProcess{17, 0.0, "0m", 5, {}, {}, {}, {}, {}}));
  // Details are read only for the rows that are kept.
  EXPECT_EQ(asked, (std::vector<std::int32_t>{11, 16, 17}));
}

TEST(ProcessScannerBuild, ExecutableNames) {
  struct Case {
    const char* comm;
    bool counted;
  } cases[] = {
      {"claude", true},
      {"/usr/bin/claude", true},
      {"/Users/a/My Tools/claude", true},
      {"claude-code", false},
      {"Claude", false},
      {"claude ", false},
      {"/Applications/Claude.app/Contents/MacOS/claude", false},
      {"/opt/x.app/claude", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isClaudeExecutable(c.comm), c.counted) << c.comm;
}

TEST(ProcessScannerBuild, EmptyWithoutRowsOrLookups) {
  EXPECT_TRUE(buildProcesses({}, 501, {}, {}).empty());
  std::vector<PsRow> rows{{5, 1, 501, 0.0, "00:01", "claude"}};
  auto list = buildProcesses(rows, 501, {}, {});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].cwd);
  EXPECT_FALSE(list[0].tty);
}

// ---- matching ----------------------------------------------------------------

constexpr Instant kNow = 1'700'000'000.0;

ClaudeProcess proc(std::int32_t pid, std::optional<std::string> cwd, std::int64_t elapsed) {
  ClaudeProcess p;
  p.pid = pid;
  p.cwd = std::move(cwd);
  p.elapsedSeconds = elapsed;
  p.elapsed = "0m";
  return p;
}

SessionInfo session(std::string id, std::optional<std::string> cwd, Instant startedAgo) {
  SessionInfo s;
  s.id = std::move(id);
  s.cwd = std::move(cwd);
  s.startedAt = kNow - startedAgo;
  s.lastActivityAt = kNow;  // written just now, by a process that runs
  return s;
}

SessionInfo lastWrittenAgo(SessionInfo s, Instant ago) {
  s.lastActivityAt = kNow - ago;
  return s;
}

std::vector<std::int32_t> pids(const std::vector<ClaudeProcess>& list) {
  std::vector<std::int32_t> out;
  for (const auto& p : list) out.push_back(p.pid);
  return out;
}

TEST(ProcessScannerMatch, Cases) {
  struct Case {
    const char* what;
    std::vector<ClaudeProcess> processes;
    std::vector<SessionInfo> sessions;
    std::map<std::string, std::int32_t> attached;  // session id -> pid
    std::vector<std::int32_t> orphans;
  } cases[] = {
      {"nearest start wins",
       {proc(1, "/a", 600), proc(2, "/a", 30)},
       {session("s1", "/a", 40)},
       {{"s1", 2}},
       {1}},
      {"the second session takes what remains",
       {proc(1, "/a", 600), proc(2, "/a", 30)},
       {session("s1", "/a", 40), session("s2", "/a", 35)},
       {{"s1", 2}, {"s2", 1}},
       {}},
      {"earlier session chooses first",
       {proc(1, "/a", 600), proc(2, "/a", 30)},
       {session("s1", "/a", 590), session("s2", "/a", 35)},
       {{"s1", 1}, {"s2", 2}},
       {}},
      {"more sessions than processes",
       {proc(1, "/a", 100)},
       {session("s1", "/a", 5000), session("s2", "/a", 100), session("s3", "/a", 100)},
       {{"s1", 1}},
       {}},
      {"a tie keeps the earlier process",
       {proc(1, "/a", 50), proc(2, "/a", 150)},
       {session("s1", "/a", 100)},
       {{"s1", 1}},
       {2}},
      {"no normalisation of directories",
       {proc(1, "/a/", 10), proc(2, "/A", 10)},
       {session("s1", "/a", 10)},
       {},
       {1, 2}},
      {"a process without cwd is neither attached nor orphan",
       {proc(1, std::nullopt, 10), proc(2, "/b", 10)},
       {session("s1", "/a", 10)},
       {},
       {2}},
      {"a session without cwd gets nothing",
       {proc(1, "/a", 10)},
       {session("s1", std::nullopt, 10), session("s2", "/b", 10)},
       {},
       {1}},
      {"one candidate is taken whatever its distance",
       {proc(1, "/a", 0)},
       {session("s1", "/a", 1e6)},
       {{"s1", 1}},
       {}},
      {"directories are served independently",
       {proc(1, "/a", 10), proc(2, "/b", 10), proc(3, "/a", 500)},
       {session("s1", "/b", 10), session("s2", "/a", 490), session("s3", "/c", 10)},
       {{"s1", 2}, {"s2", 3}},
       {1}},
      {"no processes", {}, {session("s1", "/a", 10)}, {}, {}},
      {"no sessions", {proc(1, "/a", 10), proc(2, std::nullopt, 1)}, {}, {}, {1}},
  };
  for (const auto& c : cases) {
    auto result = match(c.processes, c.sessions, kNow);
    std::map<std::string, std::int32_t> attached;
    for (const auto& [id, p] : result.bySessionId) attached[id] = p.pid;
    EXPECT_EQ(attached, c.attached) << c.what;
    EXPECT_EQ(pids(result.orphans), c.orphans) << c.what;
  }
}

SessionRecord record(std::int32_t pid, std::string transcript, std::string sessionId = "") {
  SessionRecord r;
  r.pid = pid;
  r.transcriptPath = std::move(transcript);
  r.sessionId = sessionId.empty() ? "id-of-" + r.transcriptPath : std::move(sessionId);
  r.startTime = 4242;
  return r;
}

SessionInfo sessionWithId(std::string id, std::string sessionId, std::optional<std::string> cwd, Instant startedAgo) {
  SessionInfo s = session(std::move(id), std::move(cwd), startedAgo);
  s.sessionId = std::move(sessionId);
  return s;
}

// Which sessions get which process, and which of those are only guesses.
TEST(ProcessScannerMatch, RecordsAndGuesses) {
  struct Case {
    const char* what;
    std::vector<ClaudeProcess> processes;
    std::vector<SessionInfo> sessions;
    std::vector<SessionRecord> records;
    std::map<std::string, std::int32_t> attached;  // session id -> pid
    std::set<std::string> guessed;
    std::vector<std::int32_t> orphans;
  } cases[] = {
      {"the only process of a directory is exact",
       {proc(1, "/a", 10)}, {session("s1", "/a", 10)}, {}, {{"s1", 1}}, {}, {}},
      {"with more sessions than that one process, the one served is still exact",
       {proc(1, "/a", 10)}, {session("s1", "/a", 5000), session("s2", "/a", 10)}, {}, {{"s1", 1}}, {}, {}},
      {"two processes in a directory make both matches guesses, the last one too",
       {proc(1, "/a", 600), proc(2, "/a", 30)},
       {session("s1", "/a", 40), session("s2", "/a", 35)}, {},
       {{"s1", 2}, {"s2", 1}}, {"s1", "s2"}, {}},
      {"a guess in one directory leaves another directory exact",
       {proc(1, "/a", 600), proc(2, "/a", 30), proc(3, "/b", 5)},
       {session("s1", "/a", 40), session("s2", "/b", 5)}, {},
       {{"s1", 2}, {"s2", 3}}, {"s1"}, {1}},
      {"records override a guess that would swap the sessions",
       {proc(1, "/a", 600), proc(2, "/a", 30)},
       {session("s1", "/a", 20), session("s2", "/a", 590)},
       {record(1, "s1"), record(2, "s2")},
       {{"s1", 1}, {"s2", 2}}, {}, {}},
      {"a record found by session id when its transcript path is spelled differently",
       {proc(1, "/a", 600), proc(2, "/a", 30)},
       {sessionWithId("/home/u/p/s1.jsonl", "abc", "/a", 20)},
       {record(1, "/home/./u/p/s1.jsonl", "abc")},
       {{"/home/u/p/s1.jsonl", 1}}, {}, {2}},
      {"the transcript path wins over another record's session id",
       {proc(1, "/a", 600), proc(2, "/a", 30)},
       {sessionWithId("t1", "shared", "/a", 20)},
       {record(1, "other", "shared"), record(2, "t1", "mine")},
       {{"t1", 2}}, {}, {1}},
      {"a record of a process that is not running is ignored",
       {proc(1, "/a", 600), proc(2, "/a", 30)},
       {session("s1", "/a", 590)}, {record(7, "s1")},
       {{"s1", 1}}, {"s1"}, {2}},
      {"after a clear the new transcript follows its process and the old one gets none",
       {proc(1, "/a", 7200), proc(2, "/a", 60)},
       {session("s3", "/a", 5), session("s2", "/a", 60), session("s1", "/a", 7200)},
       {record(1, "s3"), record(2, "s2")},
       {{"s3", 1}, {"s2", 2}}, {}, {}},
      {"a recorded process whose session is not listed yet is an orphan, never a guess",
       {proc(1, "/a", 5), proc(2, "/a", 900)},
       {session("old", "/a", 5)}, {record(1, "not-yet-written")},
       {{"old", 2}}, {}, {1}},
      {"a recorded process is given to no session when the only other one is gone",
       {proc(1, "/a", 5)}, {session("old", "/a", 5)}, {record(1, "not-yet-written")}, {}, {}, {1}},
      {"unrecorded processes beside a recorded one are still guesses",
       {proc(1, "/a", 600), proc(2, "/a", 30), proc(3, "/a", 300)},
       {session("s1", "/a", 600), session("s2", "/a", 30)}, {record(1, "s1")},
       {{"s1", 1}, {"s2", 2}}, {"s2"}, {3}},
      {"a record holds even where the process left the session's directory",
       {proc(1, "/b", 600), proc(2, "/a", 30)},
       {session("s1", "/a", 600)}, {record(1, "s1")},
       {{"s1", 1}}, {}, {2}},
      {"two live records of one transcript: the first gives the process as a guess, the other stays an orphan",
       {proc(1, "/a", 600), proc(2, "/a", 30)},
       {session("s1", "/a", 600), session("s2", "/a", 30)}, {record(2, "s1"), record(1, "s1")},
       {{"s1", 2}}, {"s1"}, {1}},
      {"two live records of one session id (a resumed session open twice) are a guess",
       {proc(1, "/a", 600), proc(2, "/b", 30)},
       {sessionWithId("t1", "resumed", "/a", 600)}, {record(1, "t1", "resumed"), record(2, "t2", "resumed")},
       {{"t1", 1}}, {"t1"}, {2}},
      {"a record of a process whose other record has ended stays exact",
       {proc(1, "/a", 600)},
       {sessionWithId("t1", "resumed", "/a", 600)}, {record(1, "t1", "resumed"), record(9, "t2", "resumed")},
       {{"t1", 1}}, {}, {}},
      {"the only process of a directory, started after the transcript's last write, is not the session's",
       {proc(1, "/a", 60)}, {lastWrittenAgo(session("s1", "/a", 900), 300)}, {}, {}, {}, {1}},
      {"of two, the one started after the last write is passed over, though its start is nearer",
       {proc(1, "/a", 7200), proc(2, "/a", 60)}, {lastWrittenAgo(session("s1", "/a", 100), 80)}, {},
       {{"s1", 1}}, {"s1"}, {2}},
      {"started within the slack of the last write, it may have written it",
       {proc(1, "/a", 60)}, {lastWrittenAgo(session("s1", "/a", 900), 61)}, {}, {{"s1", 1}}, {}, {}},
      {"a process started before the last write is exact however old the write",
       {proc(1, "/a", 7200)}, {lastWrittenAgo(session("s1", "/a", 9000), 3600)}, {}, {{"s1", 1}}, {}, {}},
      {"a record keeps a process started after the last write exact",
       {proc(1, "/a", 60)}, {lastWrittenAgo(session("s1", "/a", 900), 300)}, {record(1, "s1")},
       {{"s1", 1}}, {}, {}},
  };
  for (const auto& c : cases) {
    auto result = match(c.processes, c.sessions, kNow, c.records);
    std::map<std::string, std::int32_t> attached;
    for (const auto& [id, p] : result.bySessionId) attached[id] = p.pid;
    EXPECT_EQ(attached, c.attached) << c.what;
    EXPECT_EQ(result.guessed, c.guessed) << c.what;
    EXPECT_EQ(pids(result.orphans), c.orphans) << c.what;

    auto sessions = c.sessions;
    attach(result, sessions);
    for (const auto& s : sessions) {
      EXPECT_EQ(s.process.has_value(), c.attached.contains(s.id)) << c.what << ": " << s.id;
      EXPECT_EQ(s.processExact, !c.guessed.contains(s.id)) << c.what << ": " << s.id;
    }
  }
}

TEST(ProcessScannerMatch, AttachClearsWhatTheLastScanSet) {
  std::vector<SessionInfo> sessions{session("s1", "/a", 10)};
  attach(match({proc(1, "/a", 10), proc(2, "/a", 20)}, sessions, kNow), sessions);
  ASSERT_TRUE(sessions[0].process);
  EXPECT_FALSE(sessions[0].processExact);
  attach(match({}, sessions, kNow), sessions);
  EXPECT_FALSE(sessions[0].process);
  EXPECT_TRUE(sessions[0].processExact);
}

TEST(ProcessScannerMatch, CarriesWholeRecords) {
  ClaudeProcess p = proc(9, "/a", 10);
  p.cpuPercent = 4.5;
  p.terminalName = "kitty";
  p.terminalPid = 3;
  p.tty = "/dev/pts/1";
  auto result = match({p}, {session("s1", "/a", 10)}, kNow);
  ASSERT_EQ(result.bySessionId.count("s1"), 1u);
  EXPECT_EQ(result.bySessionId.at("s1"), p);
}

}  // namespace
}  // namespace qs
