#include "platform/linux/Tmux.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/AnswerInjector.h"
#include "platform/TerminalNavigator.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/SessionRoute.h"
#include "support/TestSupport.h"
#include "support/display/XServer.h"
#include "TerminalFixtures.h"

namespace qs {
namespace {

using test::ScopedEnv;

TEST(TmuxSocketTable, OnlyListeningPathSocketsWithOurInodesCount) {
  const std::string table =
      "Num       RefCount Protocol Flags    Type St Inode Path\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 4242 /tmp/tmux-1000/default\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 4243 /tmp/with space/sock\n"
      "0000000000000000: 00000003 00000000 00000000 0001 03 4244 /tmp/tmux-1000/default\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 4245 @abstract\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 4246\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 9999 /run/someone-else\n"
      "garbage line\n";
  EXPECT_EQ(Tmux::listeningPathsFromTable(table, {4242, 4243, 4244, 4245, 4246}),
            (std::vector<std::string>{"/tmp/tmux-1000/default", "/tmp/with space/sock"}));
}

// A private tmux server: window 0 runs a shell, window 1 (not current) the claude stand-in.
class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveProgram("tmux")) GTEST_SKIP() << "needs tmux";
    socket_ = temp_ / "tmux.sock";
    std::string standIn = test::writeClaudeStandIn(temp_.path());
    ASSERT_EQ(tmux({"-f", "/dev/null", "new-session", "-d", "-s", "main", "-x", "80", "-y", "24", "sleep 300"})
                  .status,
              0);
    started_ = true;
    ASSERT_EQ(tmux({"new-window", "-d", "-t", "main:1", standIn + " " + (temp_ / "c")}).status, 0);
    ASSERT_TRUE(test::waitFor([&] { return test::exists(temp_ / "c.pid"); }));
    claudePid_ = std::atoi(test::readFile(temp_ / "c.pid").c_str());
    tty_ = test::trimmedLine(test::readFile(temp_ / "c.tty"));
    serverPid_ = std::atoi(tmux({"display-message", "-p", "#{pid}"}).out.c_str());
    claudeWindow_ = test::trimmedLine(tmux({"display-message", "-p", "-t", "main:1", "#{window_id}"}).out);
    claudePane_ = test::trimmedLine(tmux({"display-message", "-p", "-t", "main:1", "#{pane_id}"}).out);
  }

  void TearDown() override {
    if (started_) tmux({"kill-server"});
  }

  test::RunResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_});
    return test::run(args, "", {{"TMUX", ""}});
  }

  std::string currentWindow() {
    return test::trimmedLine(tmux({"display-message", "-p", "-t", "main", "#{window_id}"}).out);
  }

  ClaudeProcess process() {
    ClaudeProcess p;
    p.pid = claudePid_;
    p.tty = tty_;
    p.terminalPid = serverPid_;
    p.terminalName = "tmux";
    return p;
  }

  std::string typed() { return test::readFile(temp_ / "c.typed"); }

  test::TempDir temp_;
  std::string socket_;
  bool started_ = false;
  pid_t claudePid_ = -1, serverPid_ = -1;
  std::string tty_, claudeWindow_, claudePane_;
};

TEST_F(TmuxTest, FindsTheServersOwnSocketAndThePaneOfTheTty) {
  EXPECT_EQ(Tmux::serverAncestor(claudePid_), serverPid_);
  auto sockets = Tmux::listeningSockets(serverPid_);
  EXPECT_NE(std::find(sockets.begin(), sockets.end(), socket_), sockets.end());

  auto pane = Tmux::paneFor(process());
  ASSERT_TRUE(pane.has_value());
  EXPECT_EQ(pane->socket, socket_);
  EXPECT_EQ(pane->paneId, claudePane_);
  EXPECT_EQ(pane->windowId, claudeWindow_);

  // Without a tty in the record it is read from /proc.
  ClaudeProcess noTty = process();
  noTty.tty.reset();
  auto again = Tmux::paneFor(noTty);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->paneId, claudePane_);

  // A tty that no pane has gives no pane.
  ClaudeProcess otherTty = process();
  otherTty.tty = "/dev/pts/99999";
  EXPECT_FALSE(Tmux::paneFor(otherTty).has_value());
}

TEST(TmuxValue, TheSocketIsEverythingBeforeTheLastTwoFields) {
  EXPECT_EQ(Tmux::socketOfTmuxValue("/tmp/tmux-1000/default,4242,0"), "/tmp/tmux-1000/default");
  EXPECT_EQ(Tmux::socketOfTmuxValue("/tmp/a,b/sock,4242,3"), "/tmp/a,b/sock");
  for (const char* bad : {"", "default,4242,0", "/tmp/sock", "/tmp/sock,0", ",1,2"})
    EXPECT_FALSE(Tmux::socketOfTmuxValue(bad).has_value()) << bad;
}

TEST_F(TmuxTest, TheEnvironmentNamesThePaneAndAStaleOneFallsBackToTheSearch) {
  const TerminalEnv env = TerminalEnv::of(claudePid_);
  ASSERT_TRUE(env.tmux && env.tmuxPane);
  EXPECT_EQ(Tmux::socketOfTmuxValue(*env.tmux), socket_);
  EXPECT_EQ(*env.tmuxPane, claudePane_);
  auto pane = Tmux::paneFor(process(), env);
  ASSERT_TRUE(pane.has_value());
  EXPECT_EQ(pane->paneId, claudePane_);

  // Another pane's id (a reused or stale TMUX_PANE), a socket that is gone:
  // the tty decides, and the search by tty finds the right pane.
  const std::string shellPane = test::trimmedLine(tmux({"display-message", "-p", "-t", "main:0", "#{pane_id}"}).out);
  ASSERT_NE(shellPane, claudePane_);
  TerminalEnv stalePane = env;
  stalePane.tmuxPane = shellPane;
  TerminalEnv goneSocket = env;
  goneSocket.tmux = (temp_ / "gone.sock") + ",1,0";
  for (const TerminalEnv& e : {stalePane, goneSocket}) {
    auto found = Tmux::paneFor(process(), e);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->paneId, claudePane_);
  }
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  EXPECT_EQ(AnswerInjector::route(test::sessionWith(process(), std::nullopt)),
            (AnswerRoute{AnswerRoute::Kind::tmux, AnswerRoute::Reason::ok}));
}

TEST_F(TmuxTest, AnswerTypesTheDigitIntoThePaneWithoutAnyDisplay) {
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  SessionInfo session = test::sessionWith(process(), "/w/project");
  EXPECT_TRUE(AnswerInjector::canTypeAnswer(session));

  EXPECT_EQ(AnswerInjector::answer(0, process()), AnswerInjector::Outcome::refused);
  EXPECT_EQ(AnswerInjector::answer(5, process()), AnswerInjector::Outcome::typed);
  EXPECT_TRUE(test::waitFor([&] { return typed() == "5"; })) << typed();
}

TEST_F(TmuxTest, AProcessGuessedAmongSeveralIsNeverTypedInto) {
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  LinuxDesktop desktop;
  SessionInfo session = test::sessionWith(process(), "/w/project");
  session.processExact = false;
  EXPECT_FALSE(desktop.canTypeAnswer(session));
  bool lateFailure = false;
  EXPECT_FALSE(desktop.typeAnswer(2, session, [&] { lateFailure = true; }));

  // The same pane takes the digit once the match is exact.
  session.processExact = true;
  EXPECT_TRUE(desktop.canTypeAnswer(session));
  EXPECT_TRUE(desktop.typeAnswer(3, session, [&] { lateFailure = true; }));
  EXPECT_TRUE(test::waitFor([&] { return typed() == "3"; })) << typed();
  EXPECT_FALSE(lateFailure);
  // Escape goes the same way, under the same rule.
  session.processExact = false;
  EXPECT_FALSE(desktop.pressEscape(session, [&] { lateFailure = true; }));
  session.processExact = true;
  EXPECT_TRUE(desktop.pressEscape(session, [&] { lateFailure = true; }));
  EXPECT_TRUE(test::waitFor([&] { return typed() == "3\x1b"; })) << typed();
  EXPECT_FALSE(lateFailure);
}

TEST_F(TmuxTest, TwoStandInsInSplitPanesEachGetTheirOwnDigit) {
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  std::string standIn = test::writeClaudeStandIn(temp_.path());
  ASSERT_EQ(tmux({"split-window", "-d", "-t", "main:1", standIn + " " + (temp_ / "d")}).status, 0);
  ClaudeProcess d = test::standInProcess(temp_.path(), "d", serverPid_, "tmux");
  ASSERT_GT(d.pid, 0);
  ASSERT_NE(TerminalEnv::of(d.pid).tmuxPane, TerminalEnv::of(claudePid_).tmuxPane);
  // The server's tree holds the three panes' terminals, and nothing of ours.
  const std::string shellTty = test::trimmedLine(tmux({"display-message", "-p", "-t", "main:0", "#{pane_tty}"}).out);
  EXPECT_EQ(ProcInfo::descendantTtys(serverPid_), (std::set<std::string>{shellTty, tty_, *d.tty}));
  // Below d only its reader, on d's own tty.
  EXPECT_EQ(ProcInfo::descendantTtys(d.pid), std::set<std::string>{*d.tty});
  EXPECT_EQ(AnswerInjector::answer(1, process()), AnswerInjector::Outcome::typed);
  EXPECT_EQ(AnswerInjector::answer(3, d), AnswerInjector::Outcome::typed);
  EXPECT_TRUE(test::waitFor([&] { return typed() == "1" && test::readFile(temp_ / "d.typed") == "3"; }))
      << typed() << "|" << test::readFile(temp_ / "d.typed");
}

TEST_F(TmuxTest, APaneInCopyModeOrWithSynchronizedPanesIsNotTypedInto) {
  // A second stand-in beside the session's pane, in the same window.
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  const std::string standIn = test::writeClaudeStandIn(temp_.path());
  ASSERT_EQ(tmux({"split-window", "-d", "-t", claudePane_, standIn + " " + (temp_ / "d")}).status, 0);
  const ClaudeProcess d = test::standInProcess(temp_.path(), "d", serverPid_, "tmux");
  ASSERT_GT(d.pid, 0);
  struct Case {
    const char* what;
    std::vector<std::string> enter, leave;
    AnswerRoute::Reason reason;
  };
  const Case cases[] = {
      {"copy mode", {"copy-mode", "-t", claudePane_}, {"send-keys", "-t", claudePane_, "-X", "cancel"},
       AnswerRoute::Reason::copyMode},
      {"window option", {"set-option", "-w", "-t", claudeWindow_, "synchronize-panes", "on"},
       {"set-option", "-w", "-t", claudeWindow_, "synchronize-panes", "off"}, AnswerRoute::Reason::synchronizedPanes},
      {"pane option", {"set-option", "-p", "-t", claudePane_, "synchronize-panes", "on"},
       {"set-option", "-p", "-u", "-t", claudePane_, "synchronize-panes"}, AnswerRoute::Reason::synchronizedPanes},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(tmux(c.enter).status, 0) << c.what;
    EXPECT_EQ(AnswerInjector::route(test::sessionWith(process(), std::nullopt)),
              (AnswerRoute{AnswerRoute::Kind::tmux, c.reason}))
        << c.what;
    EXPECT_EQ(AnswerInjector::answer(1, process()), AnswerInjector::Outcome::refused) << c.what;
    EXPECT_EQ(AnswerInjector::press(AnswerInjector::Keystroke::escape(), process()),
              AnswerInjector::Outcome::refused)
        << c.what;
    ASSERT_EQ(tmux(c.leave).status, 0) << c.what;
  }
  // Through the desktop, the refusal arrives as a late failure.
  ASSERT_EQ(tmux(cases[0].enter).status, 0);
  {
    LinuxDesktop desktop;
    std::atomic<bool> failed{false};
    EXPECT_TRUE(desktop.typeAnswer(1, test::sessionWith(process(), std::nullopt), [&] { failed = true; }));
    EXPECT_TRUE(test::waitFor([&] { return failed.load(); }));
  }
  ASSERT_EQ(tmux(cases[0].leave).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(typed() + test::readFile(temp_ / "d.typed"), "");
  // Back to normal, the digit and Escape reach the session's pane alone.
  EXPECT_EQ(AnswerInjector::answer(2, process()), AnswerInjector::Outcome::typed);
  EXPECT_EQ(AnswerInjector::press(AnswerInjector::Keystroke::escape(), process()), AnswerInjector::Outcome::typed);
  EXPECT_TRUE(test::waitFor([&] { return typed() == "2\x1b"; })) << typed();
  EXPECT_EQ(test::readFile(temp_ / "d.typed"), "");
}

TEST_F(TmuxTest, AProcessThatIsNotInTheForegroundOfItsPaneIsNotAnswered) {
  // Like a suspended `claude` with the shell (or another session) in front:
  // the keys would go to whatever is in front.
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  const std::string pidFile = temp_ / "bg.pid";
  ASSERT_EQ(tmux({"new-window", "-d", "-t", "main:2",
                  "python3 -c \"import os,sys,time; os.setpgid(0, 0); open('/proc/self/comm', 'w').write('claude');"
                  " open(sys.argv[1], 'w').write(str(os.getpid()));"
                  " time.sleep(300)\" " + pidFile + "; sleep 300"})
                .status,
            0);
  ASSERT_TRUE(test::waitFor([&] { return !test::readFile(pidFile).empty(); }));
  ClaudeProcess p;
  p.pid = std::atoi(test::readFile(pidFile).c_str());
  p.terminalPid = serverPid_;
  p.tty = ProcInfo::controllingTty(p.pid);
  ASSERT_TRUE(p.tty.has_value());
  EXPECT_FALSE(ProcInfo::inForeground(p.pid));
  EXPECT_TRUE(ProcInfo::inForeground(claudePid_));
  EXPECT_EQ(AnswerInjector::route(test::sessionWith(p, std::nullopt)),
            (AnswerRoute{AnswerRoute::Kind::none, AnswerRoute::Reason::background}));
  EXPECT_EQ(AnswerInjector::answer(2, p), AnswerInjector::Outcome::refused);
  // It can still be raised: its pane is found and selected.
  EXPECT_TRUE(SessionRoute::find(p).tmux.has_value());
  ASSERT_NE(currentWindow(), test::trimmedLine(tmux({"display-message", "-p", "-t", "main:2", "#{window_id}"}).out));
  TerminalNavigator::jump(test::sessionWith(p, std::nullopt));
  EXPECT_EQ(currentWindow(), test::trimmedLine(tmux({"display-message", "-p", "-t", "main:2", "#{window_id}"}).out));
}

TEST_F(TmuxTest, ProcessOutsideTmuxHasNoTmuxRoute) {
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  ClaudeProcess outside;
  outside.pid = getpid();
  outside.tty = tty_;  // even with the pane's tty: the server is found from the process's ancestors
  outside.terminalPid = getppid();
  EXPECT_FALSE(Tmux::paneFor(outside).has_value());
  EXPECT_FALSE(AnswerInjector::canTypeAnswer(test::sessionWith(outside, std::nullopt)));
  EXPECT_EQ(AnswerInjector::answer(5, outside), AnswerInjector::Outcome::refused);
}

TEST_F(TmuxTest, JumpWithoutAttachedClientSelectsThePaneButRaisesNothing) {
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  ASSERT_NE(currentWindow(), claudeWindow_);
  EXPECT_FALSE(TerminalNavigator::jump(test::sessionWith(process(), "/w/project")));
  EXPECT_EQ(currentWindow(), claudeWindow_);
}

TEST_F(TmuxTest, JumpIntoNestedTmuxSelectsThePaneOfTheOuterServerThatShowsTheClient) {
  // An outer server whose second window runs a client of the session's server.
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  const std::string outerSocket = temp_ / "outer.sock";
  auto outer = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", outerSocket});
    return test::run(args, "", {{"TMUX", ""}});
  };
  struct Kill {
    std::function<void()> kill;
    ~Kill() { kill(); }
  } kill{[&] { outer({"kill-server"}); }};
  ASSERT_EQ(outer({"-f", "/dev/null", "new-session", "-d", "-s", "o", "-x", "80", "-y", "24", "sleep 300"}).status, 0);
  ASSERT_EQ(outer({"new-window", "-d", "-t", "o:1", "env -u TMUX tmux -S " + socket_ + " attach -t main"}).status, 0);
  ASSERT_TRUE(test::waitFor([&] { return !tmux({"list-clients"}).out.empty(); }));
  const std::string clientWindow = test::trimmedLine(outer({"display-message", "-p", "-t", "o:1", "#{window_id}"}).out);
  auto outerCurrent = [&] { return test::trimmedLine(outer({"display-message", "-p", "-t", "o", "#{window_id}"}).out); };
  ASSERT_NE(outerCurrent(), clientWindow);
  ASSERT_NE(currentWindow(), claudeWindow_);

  // No client of the outer server is attached: nothing to raise, both panes selected.
  EXPECT_FALSE(TerminalNavigator::jump(test::sessionWith(process(), "/w/project")));
  EXPECT_EQ(currentWindow(), claudeWindow_);
  EXPECT_EQ(outerCurrent(), clientWindow);
  EXPECT_EQ(typed(), "");
}

TEST_F(TmuxTest, JumpSelectsThePaneAndRaisesTheTerminalOfAnAttachedClient) {
  if (!test::haveProgram("xterm")) GTEST_SKIP() << "needs xterm";
  test::XServer server;
  if (!server.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  ScopedEnv display("DISPLAY", server.display());
  test::XProbe probe(server.display());

  test::Terminal elsewhere(server.display(), temp_.path(), "elsewhere", "elsewhere");
  ASSERT_TRUE(elsewhere.ready(probe));
  test::Child client({"xterm", "-T", "tmux client", "-e", "tmux", "-S", socket_, "attach", "-t", "main"},
                     {{"DISPLAY", server.display()}, {"TMUX", ""}});
  Window clientWindow = 0;
  ASSERT_TRUE(test::waitFor([&] { return (clientWindow = probe.windowOfPid(client.pid())) != 0; }));
  ASSERT_TRUE(test::waitFor([&] { return !tmux({"list-clients"}).out.empty(); }));
  probe.focus(elsewhere.window());
  ASSERT_TRUE(test::waitFor([&] { return probe.active() == elsewhere.window(); }));
  ASSERT_NE(currentWindow(), claudeWindow_);

  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(process(), "/w/project")));
  EXPECT_EQ(currentWindow(), claudeWindow_);
  EXPECT_TRUE(test::waitFor([&] { return probe.active() == clientWindow; }));

  // The answer goes into the pane, not into whichever window is in front.
  probe.focus(elsewhere.window());
  EXPECT_EQ(AnswerInjector::answer(2, process()), AnswerInjector::Outcome::typed);
  EXPECT_TRUE(test::waitFor([&] { return typed() == "2"; })) << typed();
  EXPECT_EQ(elsewhere.typed(), "");
  tmux({"detach-client", "-a"});
}

}  // namespace
}  // namespace qs
