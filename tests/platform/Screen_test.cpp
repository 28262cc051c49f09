#include "platform/linux/Screen.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/AnswerInjector.h"
#include "platform/linux/TerminalEnv.h"
#include "support/TestSupport.h"
#include "TerminalFixtures.h"

namespace qs {
namespace {

using test::ScopedEnv;

// A detached GNU screen session of its own (private SCREENDIR) whose first
// window runs the claude stand-in; quit on destruction.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveProgram("screen")) GTEST_SKIP() << "needs GNU screen";
    dir_ = temp_ / "sockets";
    mkdir(dir_.c_str(), 0700);
    screenDir_.emplace("SCREENDIR", dir_);
    noDisplay_.emplace("DISPLAY", std::nullopt);
    standIn_ = test::writeClaudeStandIn(temp_.path());
    ASSERT_EQ(screen({"-dmS", "qs", standIn_, temp_ / "a"}).status, 0);
    started_ = true;
    a_ = waitForStandIn("a");
    ASSERT_GT(a_.pid, 0);
  }
  void TearDown() override {
    if (started_) screen({"-S", "qs", "-X", "quit"});
  }

  test::RunResult screen(std::vector<std::string> args) {
    args.insert(args.begin(), "screen");
    return test::run(args, "", {{"SCREENDIR", dir_}, {"STY", ""}});
  }

  ClaudeProcess waitForStandIn(const std::string& name) {
    ClaudeProcess p;
    if (!test::waitFor([&] { return test::exists(temp_ / (name + ".pid")); })) return p;
    p.pid = std::atoi(test::readFile(temp_ / (name + ".pid")).c_str());
    p.tty = test::trimmedLine(test::readFile(temp_ / (name + ".tty")));
    // The stand-in ends in an exec: its environment reads empty for a moment.
    std::optional<std::string> sty;
    test::waitFor([&] { return (sty = TerminalEnv::of(p.pid).screenSession).has_value(); });
    if (sty) p.terminalPid = Screen::serverOfSession(*sty);
    p.terminalName = "screen";
    return p;
  }

  std::string typed(const std::string& name) { return test::readFile(temp_ / (name + ".typed")); }

  test::TempDir temp_;
  std::string dir_, standIn_;
  std::optional<ScopedEnv> screenDir_, noDisplay_;
  bool started_ = false;
  ClaudeProcess a_;
};

TEST(ScreenSession, ServerPidComesFromTheSessionName) {
  EXPECT_EQ(Screen::serverOfSession("4242.pts-3.host"), 4242);
  EXPECT_EQ(Screen::serverOfSession("4242.qs"), 4242);
  for (const char* bad : {"", "qs", ".qs", "4242.", "-1.qs", "42a.qs", "12345678901.qs"})
    EXPECT_FALSE(Screen::serverOfSession(bad).has_value()) << bad;
}

TEST_F(ScreenTest, ASingleWindowSessionIsFoundButNeverTypedInto) {
  // Its window may be in copy mode, which takes the key without a trace and
  // which screen does not report: the window is for jumps only.
  const TerminalEnv env = TerminalEnv::of(a_.pid);
  ASSERT_TRUE(env.screenSession && env.screenWindow);
  auto window = Screen::windowFor(a_, env);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->session, *env.screenSession);
  EXPECT_EQ(window->number, "0");
  EXPECT_TRUE(window->onlyWindow);

  SessionInfo session = test::sessionWith(a_, std::nullopt);
  EXPECT_EQ(AnswerInjector::route(session),
            (AnswerRoute{AnswerRoute::Kind::screen, AnswerRoute::Reason::screenUnconfirmed}));
  EXPECT_EQ(AnswerInjector::answer(4, a_), AnswerInjector::Outcome::refused);
  EXPECT_EQ(AnswerInjector::press(AnswerInjector::Keystroke::escape(), a_), AnswerInjector::Outcome::refused);
  EXPECT_TRUE(Screen::select(*window));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(typed("a"), "");
}

TEST_F(ScreenTest, TheSocketDirectoryComesFromTheProcesssEnvironment) {
  // The panel's own environment knows no SCREENDIR; the process's names it.
  ScopedEnv none("SCREENDIR", std::nullopt);
  auto window = Screen::windowFor(a_, TerminalEnv::of(a_.pid));
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->screenDir, dir_);
  EXPECT_TRUE(Screen::select(*window));

  // One that is not a private directory of ours is not handed to screen.
  TerminalEnv env = TerminalEnv::of(a_.pid);
  for (const std::string& bad : {std::string("relative/dir"), temp_ / "missing", std::string("/")}) {
    env.screenDir = bad;
    EXPECT_FALSE(Screen::windowFor(a_, env).has_value()) << bad;
  }
}

TEST_F(ScreenTest, ASecondWindowMeansNothingIsTypedAnywhere) {
  // screen cannot say which window runs which process: two windows, no typing.
  ASSERT_EQ(screen({"-S", "qs", "-X", "screen", standIn_, temp_ / "b"}).status, 0);
  ClaudeProcess b = waitForStandIn("b");
  ASSERT_GT(b.pid, 0);
  for (const ClaudeProcess& p : {a_, b}) {
    auto window = Screen::windowFor(p, TerminalEnv::of(p.pid));
    ASSERT_TRUE(window.has_value());
    EXPECT_FALSE(window->onlyWindow);
    EXPECT_EQ(AnswerInjector::route(test::sessionWith(p, std::nullopt)),
              (AnswerRoute{AnswerRoute::Kind::screen, AnswerRoute::Reason::screenWindows}));
    EXPECT_EQ(AnswerInjector::answer(2, p), AnswerInjector::Outcome::refused);
  }
  EXPECT_EQ(typed("a"), "");
  EXPECT_EQ(typed("b"), "");
}

TEST_F(ScreenTest, ARenumberedWindowLeavesAStaleNumberThatIsNotFollowed) {
  ASSERT_EQ(screen({"-S", "qs", "-p", "0", "-X", "number", "5"}).status, 0);
  ASSERT_TRUE(test::waitFor([&] { return screen({"-S", "qs", "-p", "5", "-Q", "number"}).status == 0; }));
  EXPECT_EQ(TerminalEnv::of(a_.pid).screenWindow, "0");
  EXPECT_FALSE(Screen::windowFor(a_, TerminalEnv::of(a_.pid)).has_value());
  EXPECT_EQ(AnswerInjector::answer(3, a_), AnswerInjector::Outcome::refused);
  EXPECT_EQ(typed("a"), "");
}

TEST_F(ScreenTest, ASessionNameOfAnotherServerIsNotFollowed) {
  // The environment names a server that is no ancestor of the process.
  TerminalEnv env = TerminalEnv::of(a_.pid);
  env.screenSession = std::to_string(getpid()) + ".qs";
  EXPECT_FALSE(Screen::windowFor(a_, env).has_value());
  ClaudeProcess outside = a_;
  outside.pid = getpid();
  EXPECT_FALSE(Screen::windowFor(outside, TerminalEnv::of(a_.pid)).has_value());
}

}  // namespace
}  // namespace qs
