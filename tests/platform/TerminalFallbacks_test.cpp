#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/Settings.h"
#include "platform/AnswerInjector.h"
#include "platform/TerminalNavigator.h"
#include "platform/linux/LinuxDesktop.h"
#include "support/MainLoop.h"
#include "support/TestSupport.h"
#include "TerminalFixtures.h"

namespace qs {
namespace {

using test::ScopedEnv;
using test::Terminal;
using test::XProbe;

// xdg-open stand-in on PATH: records its arguments, one per line.
class ShowFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string opener = temp_ / "bin/xdg-open";
    test::writeFile(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" + (temp_ / "opened") +
                                "\"\n");
    chmod(opener.c_str(), 0755);
    path_.emplace("PATH", temp_.path() + "/bin:/usr/bin:/bin");
  }
  std::string opened() { return test::readFile(temp_ / "opened"); }

  test::TempDir temp_;
  std::optional<ScopedEnv> path_;
};

TEST_F(ShowFolderTest, OpensAnExistingAbsoluteDirectory) {
  std::string folder = temp_ / "Mon Projet -é";
  mkdir(folder.c_str(), 0700);
  EXPECT_TRUE(TerminalNavigator::showFolder(folder));
  EXPECT_TRUE(test::waitFor([&] { return opened() == folder + "\n"; })) << opened();
}

TEST_F(ShowFolderTest, RefusesWhatIsNotAnAbsoluteDirectory) {
  test::writeFile(temp_ / "file.txt", "x");
  mkdir((temp_ / "-rf").c_str(), 0700);
  for (const std::string& p : {std::string(""), std::string("-rf"), std::string("relative/dir"),
                               temp_ / "missing", temp_ / "file.txt", std::string("file:///etc")}) {
    EXPECT_FALSE(TerminalNavigator::showFolder(p)) << p;
  }
  EXPECT_TRUE(TerminalNavigator::showFolder(temp_.path()));  // a call that does run, to know the others would have shown up
  ASSERT_TRUE(test::waitFor([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), temp_.path() + "\n");
}

TEST_F(ShowFolderTest, WithoutXdgOpenReportsFalse) {
  ScopedEnv path("PATH", temp_.path() + "/nothing-here");
  EXPECT_FALSE(TerminalNavigator::showFolder(temp_.path()));
}

class RunningTerminalTest : public test::SharedXSuite {
 protected:
  std::unique_ptr<Terminal> terminal(const std::string& title, std::vector<std::string> extra = {}) {
    static int counter = 0;
    auto t = std::make_unique<Terminal>(server_->display(), temp_->path(), "r" + std::to_string(++counter), title,
                                        std::move(extra));
    EXPECT_TRUE(t->ready(*probe_));
    return t;
  }
  bool becomesActive(Window w) {
    return test::waitFor([&] { return probe_->active() == w; });
  }

};

TEST_F(RunningTerminalTest, FirstIdentifierWithARunningWindowWinsIgnoringCase) {
  auto plain = terminal("plain");                        // WM_CLASS "xterm", "XTerm"
  auto custom = terminal("custom", {"-class", "Devterm"});  // WM_CLASS "xterm", "Devterm"
  probe_->focus(plain->window());
  ASSERT_TRUE(becomesActive(plain->window()));

  EXPECT_TRUE(TerminalNavigator::activateRunningTerminal({"com.apple.Terminal", "DEVTERM", "xterm"}));
  EXPECT_TRUE(becomesActive(custom->window()));

  // Both windows have the instance "xterm": the one in front of the other wins.
  probe_->focus(plain->window());
  ASSERT_TRUE(becomesActive(plain->window()));
  EXPECT_TRUE(TerminalNavigator::activateRunningTerminal({"Xterm"}));
  EXPECT_TRUE(becomesActive(plain->window()));

  EXPECT_FALSE(TerminalNavigator::activateRunningTerminal({"kitty", "", "org.wezfurlong.wezterm"}));
  EXPECT_FALSE(TerminalNavigator::activateRunningTerminal({}));
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  EXPECT_FALSE(TerminalNavigator::activateRunningTerminal({"xterm"}));
}

TEST_F(RunningTerminalTest, DefaultIdentifiersFindXterm) {
  auto t = terminal("any");
  EXPECT_TRUE(TerminalNavigator::activateRunningTerminal(Settings::defaultTerminalBundleIds()));
  EXPECT_TRUE(becomesActive(t->window()));
}

TEST_F(RunningTerminalTest, DesktopFallsBackStepByStep) {
  // What the application state does when a session's terminal cannot be raised:
  // the navigator, then a running terminal from the settings, then the folder.
  test::TempDir dir;
  std::string opener = dir / "bin/xdg-open";
  test::writeFile(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir / "opened") + "\"\n");
  chmod(opener.c_str(), 0755);
  ScopedEnv path("PATH", dir.path() + "/bin:/usr/bin:/bin");
  test::MainLoop loop;
  LinuxDesktop desktop;
  // What the desktop reports, once it reaches the main loop.
  auto outcome = [&](auto start) {
    std::optional<bool> arrived;
    int calls = 0;
    start([&](bool a) {
      arrived = a;
      ++calls;
    });
    EXPECT_TRUE(loop.runUntil([&] { return arrived.has_value(); }));
    EXPECT_EQ(calls, 1);
    return arrived.value_or(false);
  };
  SessionInfo gone;
  gone.cwd = dir.path();
  gone.sessionId = "5d1f6a0e-0000-4000-8000-000000000002";

  {
    auto t = terminal("fallback");
    EXPECT_FALSE(outcome([&](Desktop::Arrived done) { desktop.jumpToTerminal(gone, done); }));
    EXPECT_FALSE(desktop.canTypeAnswer(gone));
    EXPECT_FALSE(desktop.typeAnswer(1, gone, [] {}));
    EXPECT_TRUE(outcome([&](Desktop::Arrived done) {
      desktop.activateRunningTerminal(Settings::defaultTerminalBundleIds(), done);
    }));
    EXPECT_TRUE(becomesActive(t->window()));
  }
  ASSERT_TRUE(test::waitFor([&] { return probe_->windowList("_NET_CLIENT_LIST").empty(); }));
  EXPECT_FALSE(outcome([&](Desktop::Arrived done) {
    desktop.activateRunningTerminal(Settings::defaultTerminalBundleIds(), done);
  }));
  EXPECT_TRUE(desktop.showFolder(*gone.cwd));
  EXPECT_TRUE(test::waitFor([&] { return test::readFile(dir / "opened") == dir.path(); }));
}

}  // namespace
}  // namespace qs
