#include "platform/linux/TerminalEnv.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/ProcInfo.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

std::string block(std::initializer_list<std::string> entries) {
  std::string out;
  for (const auto& e : entries) out += e + std::string(1, '\0');
  return out;
}

TEST(TerminalEnv, ReadsTheVariablesThatNameTheTerminal) {
  auto env = TerminalEnv::parse(block({"HOME=/home/u", "TMUX=/tmp/tmux-1000/default,77,0", "TMUX_PANE=%3",
                                       "STY=88.pts-1.host", "WINDOW=2", "KITTY_LISTEN_ON=unix:/tmp/k",
                                       "KITTY_WINDOW_ID=4", "KONSOLE_DBUS_SERVICE=:1.9",
                                       "KONSOLE_DBUS_SESSION=/Sessions/2", "KONSOLE_DBUS_WINDOW=/Windows/1",
                                       "WINDOWID=12582925", "PATH=/usr/bin"}));
  EXPECT_EQ(env.tmux, "/tmp/tmux-1000/default,77,0");
  EXPECT_EQ(env.tmuxPane, "%3");
  EXPECT_EQ(env.screenSession, "88.pts-1.host");
  EXPECT_EQ(env.screenWindow, "2");
  EXPECT_EQ(env.kittyListenOn, "unix:/tmp/k");
  EXPECT_EQ(env.kittyWindowId, "4");
  EXPECT_EQ(env.konsoleService, ":1.9");
  EXPECT_EQ(env.konsoleSession, "/Sessions/2");
  EXPECT_EQ(env.konsoleWindow, "/Windows/1");
  EXPECT_EQ(env.windowId, 12582925ul);
}

TEST(TerminalEnv, EmptyMalformedAndLookalikeEntriesCountAsAbsent) {
  struct Case {
    std::string environ;
  };
  const Case cases[] = {
      {""},
      {block({"TMUX=", "WINDOWID="})},
      {block({"WINDOWID=0x1400003"})},
      {block({"WINDOWID=-5"})},
      {block({"WINDOWID=0"})},
      {block({"XTMUX=/tmp/x,1,0", "TMUX_PANEX=%1", "windowid=5"})},
      {block({"TMUX"})},
      {std::string("WINDOWID=5\0", 10)},  // cut at the limit: no terminator, still read
  };
  for (std::size_t i = 0; i + 1 < std::size(cases); ++i)
    EXPECT_EQ(TerminalEnv::parse(cases[i].environ), TerminalEnv{}) << i;
  EXPECT_EQ(TerminalEnv::parse(cases[std::size(cases) - 1].environ).windowId, 5ul);
}

TEST(TerminalEnv, OnlyOurOwnProcessesAreRead) {
  test::Child mine({"sleep", "30"}, {{"WINDOWID", "4242"}, {"STY", "1.x"}});
  ASSERT_TRUE(test::waitFor([&] { return TerminalEnv::of(mine.pid()).windowId == 4242ul; }));
  EXPECT_EQ(TerminalEnv::of(mine.pid()).screenSession, "1.x");

  if (getuid() != 0 || !test::haveProgram("setpriv")) GTEST_SKIP() << "needs root and setpriv for another user";
  test::Child theirs({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "30"},
                     {{"WINDOWID", "4242"}});
  ASSERT_TRUE(test::waitFor([&] { return ProcInfo::taskName(theirs.pid()) == "sleep"; }));
  ASSERT_FALSE(ProcInfo::ownedByUs(theirs.pid()));
  EXPECT_FALSE(ProcInfo::environment(theirs.pid()).has_value());
  EXPECT_EQ(TerminalEnv::of(theirs.pid()), TerminalEnv{});
}

}  // namespace
}  // namespace qs
