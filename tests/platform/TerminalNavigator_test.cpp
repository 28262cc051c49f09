#include <clocale>

#include <gtest/gtest.h>

#include "platform/AnswerInjector.h"
#include "platform/TerminalNavigator.h"
#include "platform/linux/TerminalWindow.h"
#include "support/TestSupport.h"
#include "TerminalFixtures.h"

namespace qs {
namespace {

using test::Terminal;
using test::XProbe;

TEST(TerminalWindowTitles, FirstTitleNamingTheFolderWins) {
  struct Case {
    std::vector<std::optional<std::string>> titles;
    std::string cwd;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {{"zsh — ~/other", "claude — myapp"}, "/Users/me/Code/MyApp", 1},
      {{"zsh — ~/other", "bash"}, "/Users/me/Code/MyApp", std::nullopt},
      {{std::nullopt, "MYAPP"}, "/Users/me/Code/myapp", 1},
      {{"myapp-2 build", "myapp"}, "/w/myapp", 0},  // substring: the first window wins
      // Case folding beyond ASCII, and composed against decomposed forms.
      {{"Straße", "ÜBER CAFÉ"}, "/srv/über café", 1},
      {{"cafe\xCC\x81 — claude"}, "/srv/Café", 0},
      {{"anything"}, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalWindow::matchingTitle(c.titles, c.cwd), c.expected) << c.cwd;
}

class TerminalNavigatorTest : public test::SharedXSuite {
 protected:
  static void SetUpTestSuite() {
    // Like the panel, which runs in the user's (UTF-8) locale: Xlib converts
    // COMPOUND_TEXT through the current locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    SharedXSuite::SetUpTestSuite();
  }

  void TearDown() override {
    for (Window w : ownWindows_) XDestroyWindow(probe_->raw(), w);
    if (probe_) XSync(probe_->raw(), False);
    terminals_.clear();
    SharedXSuite::TearDown();
  }

  Terminal& terminal(const std::string& title) {
    static int counter = 0;
    terminals_.push_back(std::make_unique<Terminal>(server_->display(), temp_->path(),
                                                    "t" + std::to_string(++counter), title));
    EXPECT_TRUE(terminals_.back()->ready(*probe_));
    return *terminals_.back();
  }

  // A window of this test process, titled only through WM_NAME as COMPOUND_TEXT
  // (what xterm does), so that this process is an application with several windows.
  Window ownWindow(const std::string& title) {
    Display* d = probe_->raw();
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
    char* list[] = {const_cast<char*>(title.c_str())};
    XTextProperty prop;
    EXPECT_EQ(Xutf8TextListToTextProperty(d, list, 1, XCompoundTextStyle, &prop), Success);
    XSetWMName(d, w, &prop);
    XFree(prop.value);
    XMapWindow(d, w);
    XSync(d, False);
    EXPECT_TRUE(test::waitFor([&] {
      auto clients = probe_->windowList("_NET_CLIENT_LIST");
      return std::find(clients.begin(), clients.end(), w) != clients.end();
    }));
    ownWindows_.push_back(w);
    return w;
  }

  bool becomesActive(Window w) {
    return test::waitFor([&] { return probe_->active() == w && probe_->focused(w); });
  }

  ClaudeProcess processOfThisTest() {
    ClaudeProcess p;
    p.pid = getpid();
    p.terminalPid = getpid();
    return p;
  }

  std::vector<std::unique_ptr<Terminal>> terminals_;
  std::vector<Window> ownWindows_;
};


TEST_F(TerminalNavigatorTest, RaisesTheApplicationsWindowWhoseTitleNamesTheFolder) {
  Window other = ownWindow("zsh — ~/other");
  Window wanted = ownWindow("claude — Café-Ünï");
  Window later = ownWindow("claude — café-ünï (second)");
  Terminal& elsewhere = terminal("elsewhere");
  probe_->focus(elsewhere.window());
  ASSERT_TRUE(becomesActive(elsewhere.window()));

  auto session = test::sessionWith(processOfThisTest(), "/home/me/Code/CAFÉ-ÜNÏ");
  EXPECT_TRUE(TerminalNavigator::jump(session));
  EXPECT_TRUE(becomesActive(wanted));
  (void)other;
  (void)later;
}

TEST_F(TerminalNavigatorTest, WithoutMatchingTitleTheApplicationsFrontWindowComesForward) {
  Window first = ownWindow("zsh — ~/other");
  Window second = ownWindow("vim notes.txt");
  probe_->focus(first);  // now the front-most of this application
  ASSERT_TRUE(becomesActive(first));
  Terminal& elsewhere = terminal("elsewhere");
  probe_->focus(elsewhere.window());
  ASSERT_TRUE(becomesActive(elsewhere.window()));

  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(processOfThisTest(), "/Users/me/Code/MyApp")));
  EXPECT_TRUE(becomesActive(first));

  // Without a folder there is nothing to match; the application's front window
  // still comes forward, now the other one.
  probe_->focus(second);
  ASSERT_TRUE(becomesActive(second));
  probe_->focus(elsewhere.window());
  ASSERT_TRUE(becomesActive(elsewhere.window()));
  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(processOfThisTest(), std::nullopt)));
  EXPECT_TRUE(becomesActive(second));
}

TEST_F(TerminalNavigatorTest, XtermWithNonAsciiTitleIsFoundFromTheClaudeProcessUp) {
  Terminal& a = terminal("claude — proyecto-α");
  Terminal& b = terminal("claude — Ünïcode-Ordner");
  probe_->focus(a.window());
  ASSERT_TRUE(becomesActive(a.window()));

  // terminalPid names the stand-in itself, which owns no window: its parent xterm does.
  ClaudeProcess p = b.process();
  p.terminalPid = b.claudePid();
  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(p, "/tmp/x/ünïcode-ordner")));
  EXPECT_TRUE(becomesActive(b.window()));

  // The terminal is a's: its window comes forward even though the title names another folder.
  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(a.process(), "/tmp/x/ünïcode-ordner")));
  EXPECT_TRUE(becomesActive(a.window()));
}

TEST_F(TerminalNavigatorTest, NothingToActivateGivesFalse) {
  Terminal& a = terminal("claude — project");
  probe_->focus(a.window());
  ASSERT_TRUE(becomesActive(a.window()));

  SessionInfo noProcess = test::sessionWith(a.process(), "/w/project");
  noProcess.process.reset();
  EXPECT_FALSE(TerminalNavigator::jump(noProcess));

  ClaudeProcess noTerminal = a.process();
  noTerminal.terminalPid.reset();
  EXPECT_FALSE(TerminalNavigator::jump(test::sessionWith(noTerminal, "/w/project")));

  test::Child gone({"true"});
  test::waitFor([&] { return !gone.running(); });
  ClaudeProcess exited = a.process();
  exited.terminalPid = gone.pid();
  EXPECT_FALSE(TerminalNavigator::jump(test::sessionWith(exited, "/w/project")));

  test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
  EXPECT_FALSE(TerminalNavigator::jump(test::sessionWith(a.process(), "/w/project")));
}

}  // namespace
}  // namespace qs
