#include "platform/linux/Konsole.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/AnswerInjector.h"
#include "platform/TerminalNavigator.h"
#include "platform/linux/SessionRoute.h"
#include "platform/linux/TerminalEnv.h"
#include "support/TestSupport.h"
#include "TerminalFixtures.h"

namespace qs {
namespace {

using test::ScopedEnv;

TEST(KonsoleNames, OnlyKonsoleBusNamesAndSessionPathsAreUsed) {
  struct Case {
    const char* service;
    const char* path;
    bool plausible;
  };
  const Case cases[] = {
      {"org.kde.konsole-4242", "/Sessions/1", true},
      {":1.42", "/Sessions/12", true},
      {"org.kde.konsole", "/Sessions/3", true},
      {"org.kde.konsole-4242", "/Sessions/", false},
      {"org.kde.konsole-4242", "/Sessions/1/x", false},
      {"org.kde.konsole-4242", "/Windows/1", false},
      {"org.freedesktop.Notifications", "/Sessions/1", false},
      {"--system", "/Sessions/1", false},
      {":", "/Sessions/1", false},
      {"org.kde.konsole-1 x", "/Sessions/1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Konsole::plausible(c.service, c.path), c.plausible) << c.service << c.path;
}

// A real Konsole on a private session bus and X server, with three tabs:
// stand-ins a and b, and c whose environment names a session that is not its own.
class KonsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"konsole", "dbus-daemon", "dbus-send"})
      if (!test::haveProgram(p)) GTEST_SKIP() << "needs " << p;
    server_ = std::make_unique<test::XServer>();
    if (!server_->ok()) GTEST_SKIP() << "needs Xvfb and openbox";
    runtimeDir_ = temp_ / "run";
    mkdir(runtimeDir_.c_str(), 0700);
    bus_ = std::make_unique<test::SessionBus>(temp_.path());
    ASSERT_TRUE(bus_->ok());
    display_.emplace("DISPLAY", server_->display());
    busEnv_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    probe_ = std::make_unique<test::XProbe>(server_->display());
    const std::string standIn = test::writeClaudeStandIn(temp_.path());
    test::writeFile(temp_ / "tabs", "title: a;; command: " + standIn + " " + (temp_ / "a") + "\n" +
                                        "title: b;; command: " + standIn + " " + (temp_ / "b") + "\n" +
                                        "title: c;; command: env KONSOLE_DBUS_SESSION=/Sessions/1 " + standIn +
                                        " " + (temp_ / "c") + "\n" + "title: e;; command: sh " +
                                        (temp_ / "tab-e.sh") + "\n");
    test::writeFile(temp_ / "tab-e.sh", "command -v xterm >/dev/null && xterm -e " + standIn + " " +
                                            (temp_ / "d") + " &\nexec " + standIn + " " + (temp_ / "e") + "\n");
    konsole_ = std::make_unique<test::Child>(
        std::vector<std::string>{"konsole", "--separate", "--nofork", "--tabs-from-file", temp_ / "tabs"},
        std::map<std::string, std::string>{{"DISPLAY", server_->display()},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                                           {"HOME", temp_.path()},
                                           {"XDG_CONFIG_HOME", temp_ / "config"},
                                           {"XDG_DATA_HOME", temp_ / "data"},
                                           {"XDG_CACHE_HOME", temp_ / "cache"},
                                           {"XDG_RUNTIME_DIR", runtimeDir_}});
    a_ = test::standInProcess(temp_.path(), "a", konsole_->pid(), "konsole");
    b_ = test::standInProcess(temp_.path(), "b", konsole_->pid(), "konsole");
    c_ = test::standInProcess(temp_.path(), "c", konsole_->pid(), "konsole");
    e_ = test::standInProcess(temp_.path(), "e", konsole_->pid(), "konsole");
    ASSERT_GT(e_.pid, 0);
    ASSERT_GT(a_.pid, 0) << "Konsole did not start the stand-ins";
    ASSERT_GT(b_.pid, 0);
    ASSERT_GT(c_.pid, 0);
    ASSERT_TRUE(test::waitFor([&] { return (window_ = probe_->windowOfPid(konsole_->pid())) != 0; }));
    // Konsole opens the tabs one after the other; wait until the last one stays in front.
    std::string last;
    int steady = 0;
    ASSERT_TRUE(test::waitFor([&] {
      const std::string now = currentSession();
      steady = now == last && !now.empty() && now != "1" ? steady + 1 : 0;
      last = now;
      return steady >= 5;
    }));
  }
  void TearDown() override {
    probe_.reset();
    konsole_.reset();
    bus_.reset();
  }

  // Konsole's current session number in the window, asked with dbus-send.
  std::string currentSession() {
    const TerminalEnv env = TerminalEnv::of(a_.pid);
    auto r = test::run({"dbus-send", "--session", "--print-reply=literal", "--dest=" + *env.konsoleService,
                        *env.konsoleWindow, "org.kde.konsole.Window.currentSession"});
    std::string out = r.out;
    return out.substr(out.find_last_of(' ') + 1, out.find_last_not_of("\n ") - out.find_last_of(' '));
  }
  std::string typed(const std::string& name) { return test::readFile(temp_ / (name + ".typed")); }

  test::TempDir temp_;
  std::string runtimeDir_;
  std::unique_ptr<test::XServer> server_;
  std::unique_ptr<test::SessionBus> bus_;
  std::optional<ScopedEnv> display_, busEnv_;
  std::unique_ptr<test::XProbe> probe_;
  std::unique_ptr<test::Child> konsole_;
  Window window_ = 0;
  ClaudeProcess a_, b_, c_, e_;
};

TEST_F(KonsoleTest, TheDigitArrivesInTheSessionsTabAndTheFocusStays) {
  const std::string front = currentSession();
  const Window active = probe_->active();
  ASSERT_EQ(TerminalEnv::of(a_.pid).konsoleSession, "/Sessions/1");
  for (const auto& [p, option] : {std::pair{a_, 4}, std::pair{b_, 5}}) {
    EXPECT_EQ(AnswerInjector::route(test::sessionWith(p, std::nullopt)),
              (AnswerRoute{AnswerRoute::Kind::konsole, AnswerRoute::Reason::ok}));
    EXPECT_EQ(AnswerInjector::answer(option, p), AnswerInjector::Outcome::typed);
  }
  EXPECT_TRUE(test::waitFor([&] { return typed("a") == "4" && typed("b") == "5"; }))
      << typed("a") << "|" << typed("b");
  EXPECT_EQ(AnswerInjector::press(AnswerInjector::Keystroke::escape(), b_), AnswerInjector::Outcome::typed);
  EXPECT_TRUE(test::waitFor([&] { return typed("b") == "5\x1b"; })) << typed("b");
  EXPECT_EQ(typed("c"), "");
  EXPECT_EQ(currentSession(), front);
  EXPECT_EQ(probe_->active(), active);
}

TEST_F(KonsoleTest, ASessionOfAnotherTabFallsThroughToTheWindowAndNothingIsTyped) {
  // c's environment names a's session: its process is not c's ancestor. What
  // is left is Konsole's window, which shows three sessions: raised only.
  EXPECT_FALSE(Konsole::sessionFor(c_, TerminalEnv::of(c_.pid)).has_value());
  auto route = SessionRoute::find(c_);
  EXPECT_EQ(route.decision, (AnswerRoute{AnswerRoute::Kind::none, AnswerRoute::Reason::sharedWindow}));
  EXPECT_EQ(route.window, window_);
  EXPECT_EQ(AnswerInjector::answer(6, c_), AnswerInjector::Outcome::refused);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(typed("a") + typed("b") + typed("c"), "");
}

TEST_F(KonsoleTest, AProcessOnATerminalOfItsOwnBelowTheTabIsNotTypedThroughIt) {
  // The fourth tab's shell starts an xterm running d and then runs e itself:
  // d inherits the tab's Konsole variables and descends from its shell, yet
  // the tab's keys reach e only.
  if (!test::haveProgram("xterm")) GTEST_SKIP() << "needs xterm";
  const ClaudeProcess d = test::standInProcess(temp_.path(), "d", konsole_->pid(), "konsole");
  ASSERT_GT(d.pid, 0);
  const TerminalEnv env = TerminalEnv::of(d.pid);
  ASSERT_EQ(env.konsoleSession, TerminalEnv::of(e_.pid).konsoleSession);
  EXPECT_FALSE(Konsole::sessionFor(d, env).has_value());
  EXPECT_TRUE(Konsole::sessionFor(e_, env).has_value());
  EXPECT_NE(SessionRoute::find(d).decision.kind, AnswerRoute::Kind::konsole);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(typed("a") + typed("b") + typed("c") + typed("e"), "");
}

TEST_F(KonsoleTest, JumpMakesTheSessionsTabCurrentAndRaisesTheWindow) {
  ASSERT_NE(currentSession(), "1");
  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(a_, std::nullopt)));
  EXPECT_TRUE(test::waitFor([&] { return currentSession() == "1"; })) << currentSession();
  EXPECT_TRUE(test::waitFor([&] { return probe_->active() == window_; }));
  EXPECT_EQ(typed("a"), "");
}

}  // namespace
}  // namespace qs
