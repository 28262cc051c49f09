// The running panel and a notification server on a private session bus: a
// desktop notification's buttons answer the session in its own terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/QtWait.h"
#include "support/TestSupport.h"
#include "support/display/XServer.h"
#include "support/dbus/NotificationServer.h"

// Xlib last: its macros collide with Qt names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qs {
namespace {

using test::realPath;
using test::iso;

namespace fs = std::filesystem;

inline ::testing::Environment* const kQtApp =
    ::testing::AddGlobalTestEnvironment(new test::QtAppEnvironment<QCoreApplication>);

class NotifiedPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "openbox", "xterm", "dbus-daemon"})
      if (!test::haveProgram(p)) GTEST_SKIP() << "needs " << p;
    x_ = std::make_unique<test::XServer>();
    if (!x_->ok()) GTEST_SKIP() << "no X server";
    bus_ = std::make_unique<test::PrivateBus>();
    ASSERT_TRUE(bus_->ok());
    server_ = std::make_unique<test::NotificationServer>(bus_->address(), QStringList{"actions", "body"});
    ASSERT_TRUE(server_->ok());
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    fs::create_directories(work);
    test::writeFile(config + "/quillstone/settings.json", R"({"usageAPIEnabled": false, "soundsEnabled": false})");
  }
  void TearDown() override {
    if (x_ && x_->ok()) x_->screenshot(tmp / "notifications-last.png");
    panel_.reset();
    terminal_.reset();
    server_.reset();
  }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home},
            {"XDG_CONFIG_HOME", config},
            {"XDG_RUNTIME_DIR", runtime},
            {"DISPLAY", x_->display()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"WAYLAND_DISPLAY", ""},
            {"XDG_SESSION_TYPE", "x11"},
            {"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
  }
  std::string transcriptPath() const { return home + "/.claude/projects/-work-app/" + sessionId + ".jsonl"; }
  std::string user(const std::string& text, double at) const {
    return R"({"type":"user","sessionId":")" + sessionId + R"(","cwd":")" + work + R"(","timestamp":")" + iso(at) +
           R"(","message":{"role":"user","content":")" + text + "\"}}\n";
  }
  std::string assistant(const std::string& blocks, double at) const {
    return R"({"type":"assistant","sessionId":")" + sessionId + R"(","cwd":")" + work + R"(","timestamp":")" +
           iso(at) + R"(","message":{"model":"claude-opus-4-5","content":[)" + blocks + "]}}\n";
  }

  // A claude stand-in in an xterm that records what is typed into its tty.
  void startSession() {
    const std::string standIn = home + "/bin/claude";
    test::writeFile(standIn,
                    "#!/bin/sh\n"
                    "cd \"$1\" || exit 1\n"
                    "stty raw -echo\n"
                    ": > \"$2.typed\"\n"
                    "echo $$ > \"$2.pid\"\n"
                    "cat >> \"$2.typed\"\n");
    chmod(standIn.c_str(), 0755);
    terminal_ = std::make_unique<test::Child>(
        std::vector<std::string>{"xterm", "-T", "app - claude", "-e", standIn, work, record},
        std::map<std::string, std::string>{{"DISPLAY", x_->display()}});
    ASSERT_TRUE(test::waitFor([&] { return test::exists(record + ".pid"); }));
  }
  void startPanel() {
    panel_ = std::make_unique<test::Child>(std::vector<std::string>{test::quillstoneBinary()}, env());
    ASSERT_GT(panel_->pid(), 0);
    // The panel has asked the server what it can do: it is ready to notify.
    ASSERT_TRUE(test::waitUntil(
        [&] {
          for (const auto& c : server_->calls)
            if (c.method == "GetCapabilities") return true;
          return false;
        },
        15000));
  }
  std::string typed() const { return test::readFile(record + ".typed"); }

  test::TempDir tmp;
  std::string home = realPath(tmp.path());
  std::string config = home + "/.config";
  std::string runtime = home + "/run";
  std::string work = home + "/work/app";
  std::string record = home + "/answer";
  std::string sessionId = "5d1f6a0e-2222-4000-8000-00000000beef";
  std::unique_ptr<test::XServer> x_;
  std::unique_ptr<test::PrivateBus> bus_;
  std::unique_ptr<test::NotificationServer> server_;
  std::unique_ptr<test::Child> terminal_;
  std::unique_ptr<test::Child> panel_;
};

TEST_F(NotifiedPanel, DenyOnAPermissionNotificationDeniesItInTheSessionsTerminal) {
  const double now = test::nowSeconds();
  test::writeFile(transcriptPath(), user("clean the build", now - 30) + assistant(R"({"type":"text","text":"On it"})", now - 2));
  startSession();
  startPanel();
  test::spin(2500);  // a first scan: the session is known before its request comes

  const std::string event = R"({"hook_event_name":"Notification","session_id":")" + sessionId +
                            R"(","message":"Claude needs your permission to use Bash","notification_type":"permission_prompt"})";
  auto r = test::run({test::hookBinary(), "notify"}, event, env());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string inbox = config + "/quillstone/notifications";
  ASSERT_FALSE(fs::is_empty(inbox));
  const std::string file = fs::directory_iterator(inbox)->path().string();

  ASSERT_TRUE(test::waitUntil([&] { return !server_->notifies().empty(); }, 10000));
  const auto shown = server_->notifies().front();
  EXPECT_EQ(shown.summary, "clean the build");
  EXPECT_EQ(shown.body, "Claude needs your permission to use Bash");
  // Typed, "always" cannot be said: no button offers it.
  EXPECT_EQ(shown.actions, (QStringList{"allow", "Allow", "deny", "Deny", "default", "Show"}));
  x_->screenshot(tmp / "notifications-shown.png");

  server_->invoke(shown.id, "deny");
  EXPECT_TRUE(test::waitUntil([&] { return !test::exists(file); }, 5000));
  // "No" is Escape: a digit might mean "yes" in this version of the dialog.
  EXPECT_TRUE(test::waitUntil([&] { return typed() == "\x1b"; }, 10000)) << "typed: '" << typed() << "'";
  // The request is settled: its notification is withdrawn.
  EXPECT_TRUE(test::waitUntil([&] { return server_->closes() == std::vector<uint>{shown.id}; }, 5000));
}

TEST_F(NotifiedPanel, AQuestionsButtonTypesItsDigit) {
  const double now = test::nowSeconds();
  test::writeFile(transcriptPath(), user("add a cache", now - 30) + assistant(R"({"type":"text","text":"Looking"})", now - 2));
  startSession();
  startPanel();
  test::spin(2500);
  const std::string ask = R"({"type":"tool_use","id":"toolu_1","name":"AskUserQuestion","input":{"questions":[)"
                          R"({"question":"Which cache should we use?","header":"Cache","options":[)"
                          R"({"label":"Redis","description":"r"},{"label":"SQLite","description":"s"}],)"
                          R"("multiSelect":false}]}})";
  test::appendFile(transcriptPath(), assistant(ask, test::nowSeconds()));

  ASSERT_TRUE(test::waitUntil([&] { return !server_->notifies().empty(); }, 10000));
  const auto shown = server_->notifies().front();
  EXPECT_EQ(shown.body, "Which cache should we use?");
  EXPECT_EQ(shown.actions, (QStringList{"option-1", "Redis", "option-2", "SQLite", "default", "Show"}));
  server_->invoke(shown.id, "option-2");
  EXPECT_TRUE(test::waitUntil([&] { return typed() == "2"; }, 10000)) << "typed: '" << typed() << "'";
}

// The name of the window the window manager holds active, or "".
std::string activeWindowName(const std::string& display) {
  // The active window may be gone by the time it is asked for its name.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return "";
  std::string name;
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &n, &after, &data) == Success && data) {
    Window w = n == 1 ? *reinterpret_cast<Window*>(data) : 0;
    XFree(data);
    char* text = nullptr;
    if (w && XFetchName(d, w, &text) && text) {
      name = text;
      XFree(text);
    }
  }
  XCloseDisplay(d);
  return name;
}

TEST_F(NotifiedPanel, AFinishedSessionsNotificationRaisesItsTerminal) {
  const double now = test::nowSeconds();
  test::writeFile(transcriptPath(), user("run the tests", now - 30) + assistant(R"({"type":"text","text":"Running"})", now - 1));
  startSession();
  // Something else has the focus when the session finishes. Not a shell: the
  // .bashrc Debian gives new users retitles the window.
  auto other = std::make_unique<test::Child>(std::vector<std::string>{"xterm", "-T", "elsewhere", "-e", "sleep", "600"},
                                             std::map<std::string, std::string>{{"DISPLAY", x_->display()}});
  ASSERT_TRUE(test::waitFor([&] { return activeWindowName(x_->display()) == "elsewhere"; }, 10));
  startPanel();
  test::spin(2500);
  test::appendFile(transcriptPath(), R"({"type":"system","subtype":"stop_hook_summary","timestamp":")" +
                                         iso(test::nowSeconds()) + R"("})" "\n");
  ASSERT_TRUE(test::waitUntil([&] { return !server_->notifies().empty(); }, 10000));
  const auto shown = server_->notifies().front();
  EXPECT_EQ(shown.summary, "run the tests");
  EXPECT_EQ(shown.actions, (QStringList{"default", "Show"}));
  server_->invoke(shown.id, "default");
  EXPECT_TRUE(test::waitFor([&] { return activeWindowName(x_->display()) == "app - claude"; }, 10))
      << activeWindowName(x_->display());
  // Jumping settles the completion: the notification goes.
  EXPECT_TRUE(test::waitUntil([&] { return server_->closes() == std::vector<uint>{shown.id}; }, 5000));
}

}  // namespace
}  // namespace qs
