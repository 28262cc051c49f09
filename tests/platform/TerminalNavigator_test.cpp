#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>

#include <gtest/gtest.h>

#include "platform/AnswerInjector.h"
#include "platform/TerminalNavigator.h"
#include "platform/linux/ProcInfo.h"
#include "support/TestSupport.h"
#include "TerminalFixtures.h"

namespace qs {
namespace {

using test::Terminal;
using test::XProbe;

// A child process that creates windows on request and keeps them until it is
// ended: one application with several windows, and a pid other than ours.
class WindowOwner {
 public:
  explicit WindowOwner(const std::string& display) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Named as the session's process would be, which also owns the windows.
      prctl(PR_SET_NAME, "claude");
      close(down[1]);
      close(up[0]);
      serve(display, down[0], up[1]);
      _exit(0);
    }
    close(down[0]);
    close(up[1]);
    requests_ = down[1];
    replies_ = up[0];
  }
  ~WindowOwner() {
    if (requests_ >= 0) close(requests_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (replies_ >= 0) close(replies_);
  }
  WindowOwner(const WindowOwner&) = delete;
  WindowOwner& operator=(const WindowOwner&) = delete;
  pid_t pid() const { return pid_; }

  // A mapped window with this title; one that refuses focus (input hint
  // off) when `acceptsFocus` is false. 0 when the owner failed.
  Window create(const std::string& title, bool acceptsFocus) {
    const std::string line = (acceptsFocus ? "F" : "N") + title + "\n";
    if (requests_ < 0 || write(requests_, line.data(), line.size()) != ssize_t(line.size())) return 0;
    Window w = 0;
    return read(replies_, &w, sizeof w) == ssize_t(sizeof w) ? w : 0;
  }

 private:
  static void serve(const std::string& name, int in, int out) {
    Display* d = XOpenDisplay(name.c_str());
    FILE* requests = fdopen(in, "r");
    char line[1024];
    while (d && requests && std::fgets(line, sizeof line, requests)) {
      std::string title(line + 1);
      if (!title.empty() && title.back() == '\n') title.pop_back();
      Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
      char* list[] = {const_cast<char*>(title.c_str())};
      XTextProperty prop;
      if (Xutf8TextListToTextProperty(d, list, 1, XCompoundTextStyle, &prop) == Success) {
        XSetWMName(d, w, &prop);
        XFree(prop.value);
      }
      XWMHints hints{};
      hints.flags = InputHint;
      hints.input = line[0] == 'F';
      XSetWMHints(d, w, &hints);
      XMapWindow(d, w);
      XSync(d, False);
      if (write(out, &w, sizeof w) != ssize_t(sizeof w)) break;
    }
    if (d) XCloseDisplay(d);
  }

  pid_t pid_ = -1;
  int requests_ = -1;
  int replies_ = -1;
};

class TerminalNavigatorTest : public test::SharedXSuite {
 protected:
  static void SetUpTestSuite() {
    // Like the panel, which runs in the user's (UTF-8) locale: Xlib converts
    // COMPOUND_TEXT through the current locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    SharedXSuite::SetUpTestSuite();
  }

  void TearDown() override {
    owner_.reset();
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

  // A window titled only through WM_NAME as COMPOUND_TEXT (what xterm does),
  // owned by one helper process, so that it is an application with several
  // windows (this test's own pid would count as no terminal).
  Window ownWindow(const std::string& title, bool acceptsFocus = true) {
    if (!owner_) owner_ = std::make_unique<WindowOwner>(server_->display());
    Window w = owner_->create(title, acceptsFocus);
    EXPECT_NE(w, 0u);
    EXPECT_TRUE(test::waitFor([&] {
      auto clients = probe_->windowList("_NET_CLIENT_LIST");
      return std::find(clients.begin(), clients.end(), w) != clients.end();
    }));
    return w;
  }

  // A window of this very process: what the panel's own windows are to the program.
  Window windowOfThisProcess(const std::string& title) {
    Display* d = probe_->raw();
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
    XStoreName(d, w, title.c_str());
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

  ClaudeProcess processOfTheOwner() {
    ClaudeProcess p;
    p.pid = owner_->pid();
    p.terminalPid = owner_->pid();
    return p;
  }

  std::unique_ptr<WindowOwner> owner_;
  std::vector<std::unique_ptr<Terminal>> terminals_;
  std::vector<Window> ownWindows_;
};


TEST_F(TerminalNavigatorTest, OfSeveralWindowsOfTheTerminalNoneIsRaisedWhateverTheirTitles) {
  // Which window shows the session is unknown: not the one whose title names
  // its folder (anyone can set a title), not the front-most.
  Window other = ownWindow("zsh — ~/other");
  Window named = ownWindow("claude — Café-Ünï");
  probe_->focus(other);
  ASSERT_TRUE(becomesActive(other));
  Terminal& elsewhere = terminal("elsewhere");
  probe_->focus(elsewhere.window());
  ASSERT_TRUE(becomesActive(elsewhere.window()));

  for (const std::optional<std::string>& cwd : {std::optional<std::string>("/home/me/Code/CAFÉ-ÜNÏ"),
                                                std::optional<std::string>()}) {
    EXPECT_FALSE(TerminalNavigator::jump(test::sessionWith(processOfTheOwner(), cwd)));
    EXPECT_EQ(probe_->active(), elsewhere.window());
  }
  (void)named;
}

TEST_F(TerminalNavigatorTest, ASessionWhoseProcessEndedOrWasReplacedRaisesNothing) {
  // The terminal still runs and shows something, but not the session.
  Terminal& a = terminal("claude — project");
  Terminal& here = terminal("here");
  probe_->focus(here.window());
  ASSERT_TRUE(becomesActive(here.window()));

  test::Child gone({"true"});
  test::waitFor([&] { return !gone.running(); });
  ClaudeProcess ended = a.process();
  ended.pid = gone.pid();
  ClaudeProcess replaced = a.process();
  replaced.startTime = ProcInfo::startTime(a.claudePid()).value_or(0) + 1;
  for (const ClaudeProcess& p : {ended, replaced}) {
    EXPECT_FALSE(TerminalNavigator::jump(test::sessionWith(p, "/w/project")));
    EXPECT_EQ(probe_->active(), here.window());
  }
  // The same session while its process runs is found.
  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(a.process(), "/w/project")));
  EXPECT_TRUE(becomesActive(a.window()));
}

// What the window manager is asked for in these tests, said the EWMH way.
void sendToRoot(Display* d, Window about, const char* message, long value) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = about;
  e.xclient.message_type = XInternAtom(d, message, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = value;
  e.xclient.data.l[1] = CurrentTime;
  e.xclient.data.l[2] = 2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
}

long cardinal(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success && data && n == 1)
    value = long(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return value;
}

long rootCardinal(Display* d, const char* name) { return cardinal(d, DefaultRootWindow(d), name); }

// A terminal on another desktop: its desktop is shown first, then it is
// activated; openbox alone would only mark it as demanding attention.
TEST_F(TerminalNavigatorTest, AWindowOnAnotherDesktopIsReachedByShowingItsDesktop) {
  Display* d = probe_->raw();
  if (rootCardinal(d, "_NET_NUMBER_OF_DESKTOPS") < 2) GTEST_SKIP() << "the window manager has one desktop";
  Window far = ownWindow("claude — far-project");
  Terminal& here = terminal("here");
  probe_->focus(here.window());
  ASSERT_TRUE(becomesActive(here.window()));
  sendToRoot(d, far, "_NET_WM_DESKTOP", 1);
  ASSERT_TRUE(test::waitFor([&] { return cardinal(d, far, "_NET_WM_DESKTOP") == 1; }));
  ASSERT_EQ(rootCardinal(d, "_NET_CURRENT_DESKTOP"), 0);

  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(processOfTheOwner(), "/w/far-project")));
  EXPECT_EQ(rootCardinal(d, "_NET_CURRENT_DESKTOP"), 1);
  EXPECT_TRUE(becomesActive(far));

  // The suite shares the server: back to the first desktop.
  sendToRoot(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP", 0);
  EXPECT_TRUE(test::waitFor([&] { return rootCardinal(d, "_NET_CURRENT_DESKTOP") == 0; }));
}

// A window that never becomes active (it refuses focus) is no jump: the
// caller's fallbacks run.
TEST_F(TerminalNavigatorTest, AJumpCountsOnlyWhenTheWindowBecomesActive) {
  Window refusing = ownWindow("claude — stubborn", false);
  Terminal& here = terminal("here");
  probe_->focus(here.window());
  ASSERT_TRUE(becomesActive(here.window()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TerminalNavigator::jump(test::sessionWith(processOfTheOwner(), "/w/stubborn")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "a short wait";
  EXPECT_NE(probe_->active(), refusing);
}

// The headless prompt runner's sessions have this program as their terminal;
// its windows are the panel's, so there is nothing to raise or type into.
TEST_F(TerminalNavigatorTest, OurOwnPidIsNoTerminal) {
  Window mine = windowOfThisProcess("claude — hollow");
  Terminal& here = terminal("here");
  probe_->focus(here.window());
  ASSERT_TRUE(becomesActive(here.window()));
  ClaudeProcess hollow;
  hollow.pid = getpid();
  hollow.terminalPid = getpid();
  hollow.terminalName = "Hollow";
  const SessionInfo session = test::sessionWith(hollow, "/w/hollow");
  EXPECT_FALSE(TerminalNavigator::jump(session));
  EXPECT_FALSE(AnswerInjector::canTypeAnswer(session));
  EXPECT_EQ(AnswerInjector::answer(1, hollow), AnswerInjector::Outcome::refused);
  EXPECT_NE(probe_->active(), mine);
  EXPECT_EQ(probe_->active(), here.window());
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
