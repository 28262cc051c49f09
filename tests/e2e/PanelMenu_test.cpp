// The panel's own menu, chosen with the keyboard in the real program under a
// private X server with openbox: "Start at login" writes and removes the
// autostart entry, "Open settings" hands the file to xdg-open, and "Restart"
// starts the same process afresh with the settings read again.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/TestSupport.h"
#include "support/display/XServer.h"

namespace qs {
namespace {

using test::realPath;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Just enough of the screen to find the panel, move the pointer and type.
class Screen {
 public:
  explicit Screen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  std::optional<Window> find(const std::string& cls) { return find(DefaultRootWindow(display_), cls); }
  int width(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, w, &a) ? a.width : 0;
  }
  void pointer(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XFlush(display_);
  }
  void click(unsigned button) {
    XTestFakeButtonEvent(display_, button, True, 0);
    XTestFakeButtonEvent(display_, button, False, 0);
    XFlush(display_);
  }
  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    XFlush(display_);
    std::this_thread::sleep_for(60ms);
  }

 private:
  std::optional<Window> find(Window w, const std::string& cls) {
    XClassHint hint{};
    if (XGetClassHint(display_, w, &hint)) {
      const bool match = hint.res_class && cls == hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      XWindowAttributes a{};
      if (match && XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable && a.width > 10) return w;
    }
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (XQueryTree(display_, w, &rootReturn, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) found = find(children[i], cls);
      if (children) XFree(children);
    }
    return found;
  }
  Display* display_;
};

class PanelMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(screen.ok());
    // A stand-in xdg-open first on PATH records what it was asked to open.
    test::writeFile(home / "bin/xdg-open",
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0.opened\"\n");
    chmod((home / "bin/xdg-open").c_str(), 0755);
  }

  // Opens the card, then its menu, and picks the entry `downs` steps down.
  void choose(int downs) {
    screen.pointer(960, 12);
    ASSERT_TRUE(test::waitFor([&] { return screen.width(*window) == 664; }, 5)) << "the card opens";
    std::this_thread::sleep_for(300ms);
    screen.pointer(960, 60);
    screen.click(3);
    std::this_thread::sleep_for(400ms);
    for (int i = 0; i < downs; ++i) screen.key(XK_Down);
    if (!shot.empty()) {
      std::error_code ec;
      fs::create_directories(std::string(QUILLSTONE_BINARY_DIR) + "/artefacts", ec);
      EXPECT_TRUE(x.screenshot(std::string(QUILLSTONE_BINARY_DIR) + "/artefacts/" + shot + ".png"));
      shot.clear();
    }
    screen.key(XK_Return);
  }

  std::string lockHolder() {
    const std::string lock = home / "config/quillstone/instance.lock";
    return test::exists(lock) ? test::readFile(lock) : std::string();
  }

  test::XServer x;
  Screen screen{x.display()};
  test::TempDir home, runtime;
  std::map<std::string, std::string> env{
      {"HOME", home.path()},       {"XDG_CONFIG_HOME", home / "config"}, {"XDG_RUNTIME_DIR", runtime.path()},
      {"DISPLAY", x.display()},    {"QT_QPA_PLATFORM", ""},              {"WAYLAND_DISPLAY", ""},
      {"PATH", home / "bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
  std::optional<Window> window;
  std::string shot;
};

TEST_F(PanelMenu, StartAtLoginOpenSettingsAndRestart) {
  test::Child panel({test::quillstoneBinary()}, env);
  ASSERT_TRUE(test::waitFor([&] { return (window = screen.find("quillstone")).has_value(); }));
  ASSERT_TRUE(test::waitFor([&] { return screen.width(*window) == 240; }, 5));

  const std::string entry = home / "config/autostart/quillstone.desktop";
  choose(2);  // "Pin open", "Start at login"
  ASSERT_TRUE(test::waitFor([&] { return test::exists(entry); }, 5));
  EXPECT_NE(test::readFile(entry).find("\nExec=" + realPath(test::quillstoneBinary()) + "\n"), std::string::npos)
      << test::readFile(entry);

  shot = "menu-start-at-login";  // the check mark shows in this picture
  choose(2);
  ASSERT_TRUE(test::waitFor([&] { return !test::exists(entry); }, 5)) << "a second click removes it";

  choose(3);  // "Open settings"
  const std::string opened = home / "bin/xdg-open.opened";
  ASSERT_TRUE(test::waitFor([&] { return test::exists(opened); }, 5));
  EXPECT_EQ(test::readFile(opened), home / "config/quillstone/settings.json\n");

  // Settings are read at start: a wider wing shows only after "Restart".
  test::writeFile(home / "config/quillstone/settings.json", "{\"wingWidth\": 140}\n");
  const std::string before = lockHolder();
  EXPECT_EQ(before, std::to_string(panel.pid()) + "\n");
  screen.pointer(960, 12);
  ASSERT_TRUE(test::waitFor([&] { return screen.width(*window) == 664; }, 5));
  choose(4);  // "Restart"
  // The new window may well get the old one's id: the server hands a new
  // connection the resource ids of the one that closed.
  ASSERT_TRUE(test::waitFor([&] {
    window = screen.find("quillstone");
    return window && screen.width(*window) == 2 * 140;
  }, 10)) << "the restarted panel shows with the new setting";
  EXPECT_TRUE(panel.running()) << "the same process goes on: the restart was not refused as a second panel";
  EXPECT_EQ(lockHolder(), before) << "and holds the lock again";

  const test::RunResult second = test::run({test::quillstoneBinary()}, "", env);
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
}

}  // namespace
}  // namespace qs
