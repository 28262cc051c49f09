// A terminal window that holds several sessions shows only one of them: an
// answer for a background tab must not be typed into the tab in front.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/AnswerInjector.h"
#include "platform/TerminalNavigator.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/SessionRoute.h"
#include "support/TestSupport.h"
#include "TerminalFixtures.h"

namespace qs {
namespace {

using test::ScopedEnv;

TEST(SharedWindowRule, OneTerminalOfItsOwnAndNoMultiViewHost) {
  struct Case {
    const char* owner;
    std::set<std::string> ttys;
    bool only;
  };
  const std::string own = "/dev/pts/4";
  const Case cases[] = {
      {"xterm", {"/dev/pts/4"}, true},
      {"foot", {"/dev/pts/4"}, true},
      {"xterm", {"/dev/pts/4", "/dev/pts/5"}, false},
      {"xterm", {"/dev/pts/5"}, false},
      {"xterm", {}, false},
      {"konsole", {"/dev/pts/4", "/dev/pts/7"}, false},
      {"gnome-terminal-", {"/dev/pts/4"}, false},
      {"code", {"/dev/pts/4"}, false},
      {"emacs", {"/dev/pts/4"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SessionRoute::showsOnlySession(c.owner, c.ttys, own), c.only) << c.owner << " " << c.ttys.size();
}

// xfce4-terminal (its own process, no shared server) under a private X server
// and session bus, with two tabs of stand-ins for different sessions; the
// second tab, b, is in front.
class TwoTabsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"xfce4-terminal", "dbus-daemon"})
      if (!test::haveProgram(p)) GTEST_SKIP() << "needs " << p;
    server_ = std::make_unique<test::XServer>();
    if (!server_->ok()) GTEST_SKIP() << "needs Xvfb and openbox";
    runtimeDir_ = temp_ / "run";
    mkdir(runtimeDir_.c_str(), 0700);
    bus_ = std::make_unique<test::SessionBus>(temp_.path());
    ASSERT_TRUE(bus_->ok());
    display_.emplace("DISPLAY", server_->display());
    probe_ = std::make_unique<test::XProbe>(server_->display());
    const std::string standIn = test::writeClaudeStandIn(temp_.path());
    terminal_ = std::make_unique<test::Child>(
        std::vector<std::string>{"xfce4-terminal", "--disable-server", "-e", standIn + " " + (temp_ / "a"), "--tab",
                                 "-e", standIn + " " + (temp_ / "b")},
        std::map<std::string, std::string>{{"DISPLAY", server_->display()},
                                           {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                                           {"HOME", temp_.path()},
                                           {"XDG_CONFIG_HOME", temp_ / "config"},
                                           {"XDG_DATA_HOME", temp_ / "data"},
                                           {"XDG_CACHE_HOME", temp_ / "cache"},
                                           {"XDG_RUNTIME_DIR", runtimeDir_}});
    a_ = test::standInProcess(temp_.path(), "a", terminal_->pid(), "xfce4-terminal");
    b_ = test::standInProcess(temp_.path(), "b", terminal_->pid(), "xfce4-terminal");
    ASSERT_GT(a_.pid, 0) << "xfce4-terminal did not start the stand-ins";
    ASSERT_GT(b_.pid, 0);
    ASSERT_TRUE(test::waitFor([&] { return (window_ = probe_->windowOfPid(terminal_->pid())) != 0; }));
  }
  void TearDown() override {
    probe_.reset();
    terminal_.reset();
    bus_.reset();
  }
  std::string typed(const std::string& name) { return test::readFile(temp_ / (name + ".typed")); }

  test::TempDir temp_;
  std::string runtimeDir_;
  std::unique_ptr<test::XServer> server_;
  std::unique_ptr<test::SessionBus> bus_;
  std::optional<ScopedEnv> display_;
  std::unique_ptr<test::XProbe> probe_;
  std::unique_ptr<test::Child> terminal_;
  Window window_ = 0;
  ClaudeProcess a_, b_;
};

TEST_F(TwoTabsTest, AnAnswerForTheBackgroundTabTypesNothingAndRaisesTheWindow) {
  // Another window holds the focus, as when the user works elsewhere.
  test::Terminal elsewhere(server_->display(), temp_.path(), "elsewhere", "elsewhere");
  ASSERT_TRUE(elsewhere.ready(*probe_));
  probe_->focus(elsewhere.window());
  ASSERT_TRUE(test::waitFor([&] { return probe_->focused(elsewhere.window()); }));

  const SessionInfo session = test::sessionWith(a_, std::nullopt);
  EXPECT_EQ(AnswerInjector::route(session), (AnswerRoute{AnswerRoute::Kind::none, AnswerRoute::Reason::sharedWindow}));
  EXPECT_FALSE(AnswerInjector::canTypeAnswer(session));
  EXPECT_EQ(AnswerInjector::answer(2, a_), AnswerInjector::Outcome::refused);
  // The caller raises the terminal instead: the user answers there.
  EXPECT_TRUE(TerminalNavigator::jump(session));
  EXPECT_TRUE(test::waitFor([&] { return probe_->active() == window_; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(typed("a"), "");
  EXPECT_EQ(typed("b"), "");
  EXPECT_EQ(elsewhere.typed(), "");
}

TEST_F(TwoTabsTest, TheSessionInFrontIsNotTypedIntoEither) {
  // Even the tab in front: its window may switch tabs under the keystroke.
  EXPECT_EQ(AnswerInjector::route(test::sessionWith(b_, std::nullopt)).reason, AnswerRoute::Reason::sharedWindow);
  EXPECT_EQ(AnswerInjector::answer(1, b_), AnswerInjector::Outcome::refused);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(typed("a") + typed("b"), "");
}

// One xfce4-terminal process that opens a second window on request (its
// D-Bus service on the private bus): a window that showed one tty a moment
// ago shows two, and typing stops with the next answer, not after a while.
TEST(OneTerminalProcess, ASecondWindowStopsTypingAtOnce) {
  for (const char* p : {"xfce4-terminal", "dbus-daemon"})
    if (!test::haveProgram(p)) GTEST_SKIP() << "needs " << p;
  test::TempDir temp;
  test::XServer server;
  if (!server.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  const std::string runtime = temp / "run";
  mkdir(runtime.c_str(), 0700);
  test::SessionBus bus(temp.path());
  ASSERT_TRUE(bus.ok());
  ScopedEnv display("DISPLAY", server.display());
  test::XProbe probe(server.display());
  const std::string standIn = test::writeClaudeStandIn(temp.path());
  const std::map<std::string, std::string> env = {{"DISPLAY", server.display()},
                                                  {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                  {"HOME", temp.path()},
                                                  {"XDG_CONFIG_HOME", temp / "config"},
                                                  {"XDG_DATA_HOME", temp / "data"},
                                                  {"XDG_CACHE_HOME", temp / "cache"},
                                                  {"XDG_RUNTIME_DIR", runtime}};
  test::Child terminal({"xfce4-terminal", "-e", standIn + " " + (temp / "a")}, env);
  const ClaudeProcess a = test::standInProcess(temp.path(), "a", terminal.pid(), "xfce4-terminal");
  ASSERT_GT(a.pid, 0);
  Window first = 0;
  ASSERT_TRUE(test::waitFor([&] { return (first = probe.windowOfPid(terminal.pid())) != 0; }));
  const SessionInfo session = test::sessionWith(a, std::nullopt);
  ASSERT_EQ(AnswerInjector::route(session), (AnswerRoute{AnswerRoute::Kind::x11, AnswerRoute::Reason::ok}));

  // The second invocation hands its window to the running process and ends.
  test::Child opener({"xfce4-terminal", "--window", "-e", standIn + " " + (temp / "c")}, env);
  const ClaudeProcess c = test::standInProcess(temp.path(), "c", terminal.pid(), "xfce4-terminal");
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(ProcInfo::isAncestorOrSelf(terminal.pid(), c.pid)) << "the window is not the first process's";
  EXPECT_EQ(AnswerInjector::route(session).reason, AnswerRoute::Reason::sharedWindow);
  EXPECT_EQ(AnswerInjector::answer(1, a), AnswerInjector::Outcome::refused);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(test::readFile(temp / "a.typed") + test::readFile(temp / "c.typed"), "");
}

}  // namespace
}  // namespace qs
