#include "core/TerminalFilter.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

constexpr Instant kNow = 1'750'000'000;

SessionInfo withTerminal(const std::optional<std::string>& terminal, Instant lastActivity = kNow) {
  SessionInfo s;
  s.id = "/p/" + terminal.value_or("none") + std::to_string(lastActivity) + ".jsonl";
  s.lastActivityAt = lastActivity;
  ClaudeProcess p;
  p.terminalName = terminal;
  s.process = p;
  return s;
}

SessionInfo withoutProcess(Instant lastActivity) {
  SessionInfo s;
  s.id = "/p/bare" + std::to_string(lastActivity) + ".jsonl";
  s.lastActivityAt = lastActivity;
  return s;
}

TEST(TerminalFilter, SessionsAgainstGhostty) {
  const std::vector<std::string> terminals = {"ghostty"};
  struct Case {
    const char* name;
    SessionInfo session;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"Ghostty", withTerminal("Ghostty"), true},
      {"iTerm", withTerminal("iTerm"), false},
      {"our own runner", withTerminal("Hollow"), true},
      {"own name in any case", withTerminal("HOLLOW"), true},
      {"substring of the terminal name", withTerminal("Ghostty Nightly"), true},
      {"terminal beats recency", withTerminal("iTerm", kNow - 1), false},
      {"no process, 1799 s", withoutProcess(kNow - 1799), true},
      {"no process, 1800 s", withoutProcess(kNow - 1800), false},
      {"process without terminal, recent", withTerminal(std::nullopt, kNow - 10), true},
      {"process without terminal, old", withTerminal(std::nullopt, kNow - 3600), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TerminalFilter::keepsSession(c.session, terminals, kNow), c.kept) << c.name;
}

TEST(TerminalFilter, OrphansNeedANamedTerminal) {
  const std::vector<std::string> terminals = {"ghostty", "kitty"};
  struct Case {
    std::optional<std::string> terminal;
    bool kept;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false}, {"Ghostty", true}, {"kitty", true}, {"Hollow", true}, {"Terminal", false},
  };
  for (const auto& c : cases) {
    ClaudeProcess p;
    p.terminalName = c.terminal;
    EXPECT_EQ(TerminalFilter::keepsOrphan(p, terminals), c.kept) << c.terminal.value_or("(none)");
  }
}

TEST(TerminalFilter, ApplyKeepsOrderAndAnEmptyListKeepsEverything) {
  std::vector<SessionInfo> sessions = {withTerminal("iTerm"), withTerminal("Ghostty"), withoutProcess(kNow - 5000),
                                       withoutProcess(kNow - 5), withTerminal("Hollow")};
  ClaudeProcess bare, ghost, iterm;
  ghost.terminalName = "Ghostty";
  iterm.terminalName = "iTerm";
  std::vector<ClaudeProcess> orphans = {bare, iterm, ghost};

  auto allSessions = sessions;
  auto allOrphans = orphans;
  TerminalFilter::apply(allSessions, allOrphans, {}, kNow);
  EXPECT_EQ(allSessions, sessions);
  EXPECT_EQ(allOrphans, orphans);

  TerminalFilter::apply(sessions, orphans, {"ghostty"}, kNow);
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].process->terminalName, "Ghostty");
  EXPECT_FALSE(sessions[1].process);
  EXPECT_EQ(sessions[2].process->terminalName, "Hollow");
  EXPECT_EQ(orphans, std::vector<ClaudeProcess>{ghost});
}

}  // namespace
}  // namespace qs
