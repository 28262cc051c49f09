// The running panel under a private X server, driven the way a user drives
// it: pointer and keys through XTest, what it shows read back from the
// screen. A `claude` stand-in in a real xterm receives the typed answer; a
// stand-in `claude` binary receives the headless prompt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <simdjson.h>

#include "support/ClaudeStandIn.h"
#include "platform/TerminalFixtures.h"
#include "support/TestSupport.h"
#include "support/display/XServer.h"

namespace qs {
namespace {

using test::realPath;
using test::iso;

namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
};

// The root window's pixels, grabbed once.
class Screen {
 public:
  explicit Screen(Display* d) {
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    width_ = a.width;
    height_ = a.height;
    image_ = XGetImage(d, root, 0, 0, unsigned(width_), unsigned(height_), AllPlanes, ZPixmap);
  }
  ~Screen() {
    if (image_) XDestroyImage(image_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool ok() const { return image_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const {
    unsigned long p = XGetPixel(image_, x, y);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
  }
  bool near(int x, int y, Rgb c, int tolerance = 3) const {
    Rgb p = at(x, y);
    return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance;
  }

  struct Band {
    int left;     // leftmost pixel of the colour
    int centreX;  // mean x of its pixels
    int top, bottom;
    int y() const { return (top + bottom) / 2; }
  };
  // Bands of rows holding runs of at least `minRun` pixels of the colour;
  // bands at most 3 rows apart are one (a glyph may cut a pill's rows).
  std::vector<Band> bands(Rgb c, int minRun, int tolerance = 3) const {
    std::vector<Band> out;
    long sumX = 0, count = 0;
    for (int y = 0; y < height_; ++y) {
      int run = 0, left = -1;
      long rowSum = 0, rowCount = 0;
      for (int x = 0; x < width_; ++x) {
        if (near(x, y, c, tolerance)) {
          if (++run >= minRun) {
            if (left < 0) left = x - run + 1;
            rowSum += x;
            ++rowCount;
          }
        } else {
          run = 0;
        }
      }
      if (!rowCount) continue;
      if (!out.empty() && y - out.back().bottom <= 4) {
        Band& b = out.back();
        b.bottom = y;
        b.left = std::min(b.left, left);
      } else {
        sumX = count = 0;
        out.push_back({left, 0, y, y});
      }
      sumX += rowSum;
      count += rowCount;
      out.back().centreX = int(sumX / count);
    }
    return out;
  }

 private:
  int width_ = 0, height_ = 0;
  XImage* image_ = nullptr;
};

// What the panel draws, in 8-bit sRGB, over black or the card grey.
constexpr Rgb kOptionPill{33, 49, 56};   // cyan at 15% on the card grey
constexpr Rgb kDenyButton{31, 11, 10};   // warning red at 12% on black
constexpr Rgb kCardGrey{23, 23, 23};
constexpr Rgb kBadgeGrey{41, 41, 41};
constexpr Rgb kWarningRed{255, 92, 87};

class PanelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "openbox", "xterm"})
      if (!test::haveProgram(p)) GTEST_SKIP() << "needs " << p;
    server_ = std::make_unique<test::XServer>();
    if (!server_->ok()) GTEST_SKIP() << "no X server";
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    // Windows come and go under the test (the active one may be gone by the
    // time it is asked for its name); such errors are answers, not failures.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int ev, er, maj, min;
    if (!XTestQueryExtension(display_, &ev, &er, &maj, &min)) GTEST_SKIP() << "no XTest";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    fs::create_directories(work);
  }
  void TearDown() override {
    shot("last");
    panel_.reset();
    for (auto& c : children_) c.reset();
    if (display_) XCloseDisplay(display_);
  }

  void writeSettings(const std::string& extra = "") {
    test::writeFile(config + "/quillstone/settings.json",
                    R"({"usageAPIEnabled": false, "soundsEnabled": false)" + extra + "}");
  }

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> out = {
        {"HOME", home},          {"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", runtime},
        {"DISPLAY", server_->display()}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", ""},
        {"XDG_SESSION_TYPE", "x11"}};
    for (const auto& [k, v] : extraEnv) out[k] = v;
    return out;
  }

  void transcript(const std::string& lines) {
    const std::string path = home + "/.claude/projects/-work-app/" + sessionId + ".jsonl";
    test::writeFile(path, lines);
  }
  // As the live process would have written its question: a process started
  // after the transcript's last write is not taken for its author.
  void touchTranscript() {
    test::setMtime(home + "/.claude/projects/-work-app/" + sessionId + ".jsonl", test::nowSeconds());
  }
  std::string user(const std::string& text, double at) const {
    return R"({"type":"user","sessionId":")" + sessionId + R"(","cwd":")" + work + R"(","timestamp":")" + iso(at) +
           R"(","message":{"role":"user","content":")" + text + "\"}}\n";
  }
  std::string assistant(const std::string& blocks, double at) const {
    return R"({"type":"assistant","sessionId":")" + sessionId + R"(","cwd":")" + work + R"(","timestamp":")" +
           iso(at) + R"(","message":{"model":"claude-opus-4-5","content":[)" + blocks + "]}}\n";
  }

  void startPanel() {
    panel_ = std::make_unique<test::Child>(std::vector<std::string>{test::quillstoneBinary()}, env());
    ASSERT_GT(panel_->pid(), 0);
  }

  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  void clickAt(int x, int y) {
    move(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }
  void key(const char* keysym, bool shift = false) {
    KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
    KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  void type(const std::string& text) {
    for (char c : text) {
      if (c == ' ') key("space");
      else key(std::string(1, c).c_str());
    }
  }
  // The window manager's active window, or 0.
  Window activeWindow() {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False),
                           0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success && data) {
      if (n == 1) w = *reinterpret_cast<Window*>(data);
      XFree(data);
    }
    return w;
  }

  // The option pills once the panel has stopped moving: while it opens (slowly
  // on a busy machine) they are found where a click would miss them.
  std::vector<Screen::Band> settledPills(std::size_t count) {
    std::vector<Screen::Band> now, before;
    auto same = [](const std::vector<Screen::Band>& a, const std::vector<Screen::Band>& b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].top != b[i].top || a[i].bottom != b[i].bottom || a[i].left != b[i].left) return false;
      return true;
    };
    test::waitFor(
        [&] {
          before = now;
          now = waitForBands(kOptionPill, 5, count, 1);
          return now.size() == count && same(now, before);
        },
        30);
    return now;
  }

  // Rests the pointer on the collapsed bar, so the panel opens and stays open.
  void hoverPanel() { move(DisplayWidth(display_, 0) / 2, 6); }

  // Waits until the screen shows `count` or more bands of the colour; returns them.
  std::vector<Screen::Band> waitForBands(Rgb c, int minRun, std::size_t count, double seconds = 20) {
    std::vector<Screen::Band> found;
    test::waitFor(
        [&] {
          Screen s(display_);
          found = s.ok() ? s.bands(c, minRun) : decltype(found){};
          return found.size() >= count;
        },
        seconds);
    return found;
  }

  void shot(const std::string& name) {
    if (server_ && server_->ok()) {
      const char* dir = std::getenv("QUILLSTONE_SCREENSHOTS");
      server_->screenshot(std::string(dir ? dir : tmp.path().c_str()) + "/answering-" + name + ".png");
    }
  }

  test::TempDir tmp;
  std::string home = realPath(tmp.path());
  std::string config = home + "/.config";
  std::string runtime = home + "/run";
  std::string work = home + "/work/app";
  std::string sessionId = "5d1f6a0e-1111-4000-8000-00000000c0de";
  std::unique_ptr<test::XServer> server_;
  Display* display_ = nullptr;
  std::unique_ptr<test::Child> panel_;
  std::vector<std::unique_ptr<test::Child>> children_;
  std::map<std::string, std::string> extraEnv;  // more environment for the panel

  // A session asking which cache to use, whose `claude` stand-in runs in
  // `work` and records what its terminal receives under `record`.
  void askingSession() {
    writeSettings();
    const double now = test::nowSeconds();
    const std::string ask = R"({"type":"tool_use","id":"toolu_1","name":"AskUserQuestion","input":{"questions":[)"
                            R"({"question":"Which cache should we use?","header":"Cache","options":[)"
                            R"({"label":"Redis","description":"r"},{"label":"SQLite","description":"s"},)"
                            R"({"label":"None","description":"n"}],"multiSelect":false}]}})";
    transcript(user("add a cache", now - 30) + assistant(ask, now - 2));
  }
  std::string standIn() {
    const std::string path = home + "/bin/claude";
    test::writeFile(path,
                    "#!/bin/sh\n"
                    "cd \"$1\" || exit 1\n"
                    "stty raw -echo\n"
                    ": > \"$2.typed\"\n"
                    "echo $$ > \"$2.pid\"\n"
                    "cat >> \"$2.typed\"\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  // Opens the panel, clicks the second option and waits for the digit.
  void clickSecondOptionAndExpectItIn(const std::string& record, const std::string& name) {
    touchTranscript();
    startPanel();
    hoverPanel();
    auto pills = settledPills(3);
    shot(name + "-question");
    ASSERT_EQ(pills.size(), 3u) << "three option pills on the question card";
    // The route is found off the main thread; give it a moment before the click.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    clickAt(pills[1].centreX, pills[1].y());
    EXPECT_TRUE(test::waitFor([&] { return test::readFile(record + ".typed") == "2"; }, 10))
        << "typed: '" << test::readFile(record + ".typed") << "'";
    shot(name + "-answered");
  }
};

TEST_F(PanelRun, OptionTwoClickedInThePanelIsTypedIntoTheSessionsXterm) {
  writeSettings();
  const double now = test::nowSeconds();
  const std::string ask = R"({"type":"tool_use","id":"toolu_1","name":"AskUserQuestion","input":{"questions":[)"
                          R"({"question":"Which cache should we use?","header":"Cache","options":[)"
                          R"({"label":"Redis","description":"r"},{"label":"SQLite","description":"s"},)"
                          R"({"label":"None","description":"n"}],"multiSelect":false}]}})";
  transcript(user("add a cache", now - 30) + assistant(ask, now - 2));

  // The stand-in stays a process named claude (its shell) while cat records the tty's bytes.
  const std::string standIn = home + "/bin/claude";
  test::writeFile(standIn,
                  "#!/bin/sh\n"
                  "cd \"$1\" || exit 1\n"
                  "stty raw -echo\n"
                  ": > \"$2.typed\"\n"
                  "echo $$ > \"$2.pid\"\n"
                  "cat >> \"$2.typed\"\n");
  chmod(standIn.c_str(), 0755);
  const std::string record = home + "/answer";
  children_.push_back(std::make_unique<test::Child>(
      std::vector<std::string>{"xterm", "-T", "app — claude", "-e", standIn, work, record},
      std::map<std::string, std::string>{{"DISPLAY", server_->display()}}));
  ASSERT_TRUE(test::waitFor([&] { return test::exists(record + ".pid"); }));
  touchTranscript();

  startPanel();
  hoverPanel();
  auto pills = settledPills(3);
  shot("question");
  ASSERT_EQ(pills.size(), 3u) << "three option pills on the question card";
  // The card says the answer will be typed: the xterm is a route. A new card
  // takes no click in its first half second.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  clickAt(pills[1].centreX, pills[1].y());
  EXPECT_TRUE(test::waitFor([&] { return test::readFile(record + ".typed") == "2"; }, 10))
      << "typed: '" << test::readFile(record + ".typed") << "'";
  shot("answered");
}

TEST_F(PanelRun, OptionClickedInThePanelForAScreenSessionTypesNothing) {
  if (!test::haveProgram("screen")) GTEST_SKIP() << "needs GNU screen";
  askingSession();
  const std::string sockets = home + "/screen";
  fs::create_directories(sockets);
  chmod(sockets.c_str(), 0700);
  extraEnv["SCREENDIR"] = sockets;
  const std::string record = home + "/answer";
  const std::map<std::string, std::string> screenEnv = {{"SCREENDIR", sockets}, {"STY", ""}};
  ASSERT_EQ(test::run({"screen", "-dmS", "qs", standIn(), work, record}, "", screenEnv).status, 0);
  struct Quit {
    std::map<std::string, std::string> env;
    ~Quit() { test::run({"screen", "-S", "qs", "-X", "quit"}, "", env); }
  } quit{screenEnv};
  ASSERT_TRUE(test::waitFor([&] { return test::exists(record + ".pid"); }));
  // screen does not tell whether its window is in copy mode, which would
  // swallow the key: the click raises what it can and types nothing.
  startPanel();
  hoverPanel();
  auto pills = settledPills(3);
  ASSERT_EQ(pills.size(), 3u) << "three option pills on the question card";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  clickAt(pills[1].centreX, pills[1].y());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(test::readFile(record + ".typed"), "");
  shot("screen-answered");
}

TEST_F(PanelRun, OptionClickedInThePanelReachesTheSessionsKittyWindowNotTheOneInFront) {
  if (!test::haveProgram("kitty")) GTEST_SKIP() << "needs kitty";
  askingSession();
  const std::string record = home + "/answer";
  const std::string socket = "unix:" + home + "/kitty.sock";
  const std::map<std::string, std::string> kittyEnv = {
      {"DISPLAY", server_->display()}, {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"HOME", home}, {"XDG_CONFIG_HOME", config},
      {"XDG_RUNTIME_DIR", runtime}};
  children_.push_back(std::make_unique<test::Child>(
      std::vector<std::string>{"kitty", "--config", "NONE", "-o", "allow_remote_control=socket-only", "--listen-on",
                               socket, standIn(), work, record},
      kittyEnv));
  ASSERT_TRUE(test::waitFor([&] { return test::exists(record + ".pid"); }, 30));
  // A second tab in front runs another stand-in, in another folder.
  const std::string other = home + "/other";
  fs::create_directories(home + "/elsewhere");
  ASSERT_EQ(test::run({"kitty", "@", "--to", socket, "launch", "--type=tab", standIn(), home + "/elsewhere", other},
                      "", kittyEnv)
                .status,
            0);
  ASSERT_TRUE(test::waitFor([&] { return test::exists(other + ".pid"); }, 30));
  clickSecondOptionAndExpectItIn(record, "kitty");
  EXPECT_EQ(test::readFile(other + ".typed"), "");
}

TEST_F(PanelRun, OptionClickedInThePanelReachesADetachedTmuxPane) {
  if (!test::haveProgram("tmux")) GTEST_SKIP() << "needs tmux";
  askingSession();
  const std::string record = home + "/answer", socket = home + "/tmux.sock";
  const std::map<std::string, std::string> tmuxEnv = {{"TMUX", ""}};
  // Window 0 runs another stand-in in another folder; the session's is in window 1.
  fs::create_directories(home + "/elsewhere");
  const std::string cmd = standIn();
  ASSERT_EQ(test::run({"tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-s", "qs",
                       cmd + " " + home + "/elsewhere " + home + "/other"},
                      "", tmuxEnv)
                .status,
            0);
  struct Kill {
    std::string socket;
    ~Kill() { test::run({"tmux", "-S", socket, "kill-server"}, "", {{"TMUX", ""}}); }
  } kill{socket};
  ASSERT_EQ(test::run({"tmux", "-S", socket, "new-window", "-d", "-t", "qs:1", cmd + " " + work + " " + record}, "",
                      tmuxEnv)
                .status,
            0);
  ASSERT_TRUE(test::waitFor([&] { return test::exists(record + ".pid") && test::exists(home + "/other.pid"); }));
  clickSecondOptionAndExpectItIn(record, "tmux");
  EXPECT_EQ(test::readFile(home + "/other.typed"), "");
}

TEST_F(PanelRun, OptionClickedInThePanelReachesTheSessionsKonsoleTabNotTheOneInFront) {
  if (!test::haveProgram("konsole")) GTEST_SKIP() << "needs konsole";
  askingSession();
  test::SessionBus bus(home);
  ASSERT_TRUE(bus.ok());
  extraEnv["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  const std::string record = home + "/answer", other = home + "/other";
  fs::create_directories(home + "/elsewhere");
  const std::string cmd = standIn();
  test::writeFile(home + "/tabs", "title: app;; command: " + cmd + " " + work + " " + record + "\n" +
                                      "title: other;; command: " + cmd + " " + home + "/elsewhere " + other + "\n");
  children_.push_back(std::make_unique<test::Child>(
      std::vector<std::string>{"konsole", "--separate", "--nofork", "--tabs-from-file", home + "/tabs"},
      std::map<std::string, std::string>{{"DISPLAY", server_->display()}, {"QT_QPA_PLATFORM", "xcb"},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"HOME", home},
                                         {"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", runtime}}));
  ASSERT_TRUE(test::waitFor([&] { return test::exists(record + ".pid") && test::exists(other + ".pid"); }, 30));
  clickSecondOptionAndExpectItIn(record, "konsole");
  EXPECT_EQ(test::readFile(other + ".typed"), "");
}

TEST_F(PanelRun, AWindowThatShowsAnotherSessionInFrontIsRaisedAndNothingIsTyped) {
  if (!test::haveProgram("xfce4-terminal")) GTEST_SKIP() << "needs xfce4-terminal";
  askingSession();
  test::SessionBus bus(home);
  ASSERT_TRUE(bus.ok());
  const std::string record = home + "/answer", other = home + "/other";
  fs::create_directories(home + "/elsewhere");
  const std::string cmd = standIn();
  children_.push_back(std::make_unique<test::Child>(
      std::vector<std::string>{"xfce4-terminal", "--disable-server", "-e", cmd + " " + work + " " + record, "--tab",
                               "-e", cmd + " " + home + "/elsewhere " + other},
      std::map<std::string, std::string>{{"DISPLAY", server_->display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                         {"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", runtime}}));
  ASSERT_TRUE(test::waitFor([&] { return test::exists(record + ".pid") && test::exists(other + ".pid"); }, 30));
  test::XProbe probe(server_->display());
  Window terminal = 0;
  ASSERT_TRUE(test::waitFor([&] { return (terminal = probe.windowOfPid(children_.back()->pid())) != 0; }));
  children_.push_back(std::make_unique<test::Child>(
      std::vector<std::string>{"xterm", "-T", "editor", "-e", "sleep", "600"},
      std::map<std::string, std::string>{{"DISPLAY", server_->display()}}));
  ASSERT_TRUE(test::waitFor([&] { return probe.active() != terminal && probe.active() != 0; }));

  startPanel();
  hoverPanel();
  // A scan later the hint has the settled decision.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  auto pills = settledPills(3);
  ASSERT_EQ(pills.size(), 3u) << "three option pills on the question card";
  shot("shared-question");
  clickAt(pills[1].centreX, pills[1].y());
  EXPECT_TRUE(test::waitFor([&] { return probe.active() == terminal; }, 10)) << "the terminal is raised";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(test::readFile(record + ".typed"), "");
  EXPECT_EQ(test::readFile(other + ".typed"), "");
  shot("shared-raised");
}

// A double click on the top card's Deny answers that request once: the
// answered card stays where it was, so the second click lands on it (now
// unclickable) and not on the request that would otherwise have slid up.
TEST_F(PanelRun, ADoubleClickAnswersOnlyTheRequestUnderThePointer) {
  writeSettings();
  startPanel();
  const std::string inbox = config + "/quillstone/notifications";
  for (const char* session : {"5d1f6a0e-aaaa-4000-8000-00000000000a", "5d1f6a0e-bbbb-4000-8000-00000000000b"}) {
    const std::string event = std::string(R"({"hook_event_name":"Notification","session_id":")") + session +
                              R"(","message":"Claude needs your permission to use Bash","notification_type":"permission_prompt"})";
    ASSERT_EQ(test::run({test::hookBinary(), "notify"}, event, env()).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the older one first, a second apart
  }
  const std::string older = inbox + "/5d1f6a0e-aaaa-4000-8000-00000000000a.json";
  const std::string newer = inbox + "/5d1f6a0e-bbbb-4000-8000-00000000000b.json";
  hoverPanel();
  auto deny = waitForBands(kDenyButton, 60, 2);
  ASSERT_EQ(deny.size(), 2u) << "two Deny buttons";
  shot("two-requests");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  clickAt(deny[0].centreX, deny[0].y());
  // Meanwhile another request arrives: it goes below the others, under no click.
  const std::string event = R"({"hook_event_name":"Notification","session_id":"5d1f6a0e-cccc-4000-8000-00000000000c",)"
                            R"("message":"Claude needs your permission to use Bash","notification_type":"permission_prompt"})";
  ASSERT_EQ(test::run({test::hookBinary(), "notify"}, event, env()).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  clickAt(deny[0].centreX, deny[0].y());
  EXPECT_TRUE(test::waitFor([&] { return !test::exists(older); }, 5)) << "the request under the pointer is answered";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(test::exists(newer)) << "the second click must not answer the other request";
  EXPECT_TRUE(test::exists(inbox + "/5d1f6a0e-cccc-4000-8000-00000000000c.json")) << "nor the one that came meanwhile";
  // While the pointer stays, the other card's Deny has not moved.
  auto after = waitForBands(kDenyButton, 60, 2);
  ASSERT_GE(after.size(), 2u) << "the other two requests";
  EXPECT_NEAR(after[0].y(), deny[1].y(), 2);
  shot("double-clicked");
}

TEST_F(PanelRun, PermissionRequestFromTheHookShowsACardAndDenyRemovesItsFile) {
  writeSettings();
  startPanel();
  const std::string inbox = config + "/quillstone/notifications";
  const std::string event = R"({"hook_event_name":"Notification","session_id":")" + sessionId +
                            R"(","message":"Claude needs your permission to use Bash","notification_type":"permission_prompt"})";
  auto r = test::run({test::hookBinary(), "notify"}, event, env());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(fs::is_empty(inbox));
  const std::string file = fs::directory_iterator(inbox)->path().string();

  hoverPanel();
  auto deny = waitForBands(kDenyButton, 60, 1);
  shot("permission");
  ASSERT_EQ(deny.size(), 1u) << "one Deny button";
  // A card takes no click in its first half second (it may just have moved in).
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  clickAt(deny[0].centreX, deny[0].y());
  EXPECT_TRUE(test::waitFor([&] { return !test::exists(file); }, 5));
  // The card goes with it.
  EXPECT_TRUE(test::waitFor([&] { return waitForBands(kDenyButton, 60, 1, 0.2).empty(); }, 5));
  shot("denied");
}

TEST_F(PanelRun, PromptTypedIntoTheDetailViewRunsClaudeAndShowsItsError) {
  const std::string standIn = home + "/bin/fake-claude";
  const std::string argsFile = home + "/prompt-args";
  test::writeFile(standIn,
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + argsFile + ".tmp\"\n"
                  "mv \"" + argsFile + ".tmp\" \"" + argsFile + "\"\n"
                  "echo 'No conversation found with session ID' >&2\n"
                  "exit 1\n");
  chmod(standIn.c_str(), 0755);
  writeSettings(R"(, "claudeBinary": ")" + standIn + R"(", "resumePermissionMode": "plan")");
  const double now = test::nowSeconds();
  transcript(user("tidy the readme", now - 60) +
             assistant(R"({"type":"text","text":"I tidied the README."})", now - 40));

  // Another application holds the focus, as when the user comes from their editor.
  children_.push_back(std::make_unique<test::Child>(
      std::vector<std::string>{"xterm", "-T", "editor", "-e", "sleep", "600"},
      std::map<std::string, std::string>{{"DISPLAY", server_->display()}}));
  auto editorActive = [&] {
    char* name = nullptr;
    const Window w = activeWindow();
    bool is = w && XFetchName(display_, w, &name) && name && std::string(name) == "editor";
    if (name) XFree(name);
    return is;
  };
  ASSERT_TRUE(test::waitFor(editorActive, 10)) << "the editor is active";
  const Window editor = activeWindow();

  startPanel();
  hoverPanel();
  // The primary row's badges are the first badge-grey band; a click there toggles the detail.
  // Wait for the panel to settle: while it opens, a band may be only partly drawn.
  std::vector<Screen::Band> badges, previous;
  test::waitFor(
      [&] {
        previous = badges;
        badges = waitForBands(kBadgeGrey, 12, 1, 1);
        std::erase_if(badges, [](const Screen::Band& b) { return b.bottom - b.top < 5; });
        return !badges.empty() && badges.size() == previous.size() && badges[0].left == previous[0].left &&
               badges[0].top == previous[0].top;
      },
      20);
  shot("row");
  ASSERT_FALSE(badges.empty()) << "the session row";
  clickAt(badges[0].left + 3, badges[0].y());

  // Below the row the detail view opens; its field is the black bar inside the grey card.
  std::optional<std::pair<int, int>> field;
  test::waitFor(
      [&] {
        Screen s(display_);
        const int x = badges[0].left + 300;  // inside the field, right of its placeholder
        int grey = 0, black = 0;
        for (int y = badges[0].bottom + 4; y < s.height() && !field; ++y) {
          if (s.near(x, y, kCardGrey, 1)) {
            if (black >= 20 && grey >= 5) field = std::make_pair(x, y - black / 2);
            ++grey;
            black = 0;
          } else if (grey >= 5 && s.near(x, y, {0, 0, 0}, 0)) {
            ++black;
          } else {
            black = 0;
          }
        }
        return field.has_value();
      },
      10);
  shot("detail");
  ASSERT_TRUE(field) << "the prompt field";
  clickAt(field->first, field->second);
  // The field asked for the keyboard: the panel is active while the user types.
  EXPECT_TRUE(test::waitFor([&] { return activeWindow() != editor && activeWindow() != 0; }, 5))
      << "the panel takes the focus for the field";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  type("add a usage section");
  shot("typed");
  key("Return");
  // Submitting ends the edit, and the focus goes back where it came from.
  EXPECT_TRUE(test::waitFor([&] { return activeWindow() == editor; }, 5)) << "focus handed back to the editor";

  ASSERT_TRUE(test::waitFor([&] { return test::exists(argsFile); }, 10));
  EXPECT_EQ(test::readFile(argsFile), "-p\n--resume\n" + sessionId +
                                          "\n--fork-session\n--permission-mode\nplan\n--\nadd a usage section\n");
  // The error text shows in warning red under the field.
  bool red = test::waitFor(
      [&] {
        Screen s(display_);
        for (int y = field->second; y < std::min(s.height(), field->second + 80); ++y)
          for (int x = 0; x < s.width(); ++x)
            if (s.near(x, y, kWarningRed, 12)) return true;
        return false;
      },
      10);
  shot("error");
  EXPECT_TRUE(red) << "the prompt error is drawn";
}

// Two `claude` processes in one folder, each in its own xterm, and another
// window (the user's editor) holding the focus.
class TwoClaudesRun : public PanelRun {
 protected:
  std::string transcriptPath(const std::string& id) const { return home + "/.claude/projects/-work-app/" + id + ".jsonl"; }
  std::string line(const std::string& id, const std::string& type, const std::string& message, double at) const {
    return R"({"type":")" + type + R"(","sessionId":")" + id + R"(","cwd":")" + work + R"(","timestamp":")" + iso(at) +
           R"(","message":)" + message + "}\n";
  }
  std::string userLine(const std::string& id, const std::string& text, double at) const {
    return line(id, "user", R"({"role":"user","content":")" + text + "\"}", at);
  }
  std::string askLine(const std::string& id, const std::vector<std::string>& options, double at) const {
    std::string list;
    for (const auto& o : options) list += std::string(list.empty() ? "" : ",") + R"({"label":")" + o + R"(","description":"d"})";
    return line(id, "assistant",
                R"({"model":"claude-opus-4-5","content":[{"type":"tool_use","id":"toolu_)" + id +
                    R"(","name":"AskUserQuestion","input":{"questions":[{"question":"Which one?","header":"Pick","options":[)" +
                    list + R"(],"multiSelect":false}]}}]})",
                at);
  }
  std::string doneLine(const std::string& id, double at) const {
    return line(id, "assistant", R"({"model":"claude-opus-4-5","content":[{"type":"text","text":"Done."}]})", at);
  }

  // An xterm running `standIn` with the given arguments; waits for PREFIX.pid.
  pid_t startXterm(const std::string& title, const std::vector<std::string>& command, const std::string& prefix) {
    std::vector<std::string> argv = {"xterm", "-T", title, "-e"};
    argv.insert(argv.end(), command.begin(), command.end());
    children_.push_back(std::make_unique<test::Child>(argv, std::map<std::string, std::string>{
                                                                {"DISPLAY", server_->display()}, {"HOME", home}}));
    if (!test::waitFor([&] { return test::exists(prefix + ".pid"); })) return -1;
    return std::atoi(test::readFile(prefix + ".pid").c_str());
  }

  // The pid the dump shows beside the session titled `title`, or 0.
  pid_t pidShownFor(const std::string& title) {
    auto dump = test::run({test::quillstoneBinary(), "--dump"}, "", env());
    std::istringstream lines(dump.out);
    for (std::string row; std::getline(lines, row);) {
      auto at = row.find("\xE2\x9A\xA1pid ");
      if (row.find("] " + title + "  <") != std::string::npos && at != std::string::npos)
        return std::atoi(row.c_str() + at + 7);
    }
    return 0;
  }

  std::string windowName(Window w) {
    char* name = nullptr;
    std::string out;
    if (w && XFetchName(display_, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
  }

  // The user's editor takes the focus, so raising a terminal shows as a change of the active window.
  void focusEditor() {
    children_.push_back(std::make_unique<test::Child>(
        std::vector<std::string>{"xterm", "-T", "editor", "-e", "sleep", "600"},
        std::map<std::string, std::string>{{"DISPLAY", server_->display()}}));
    ASSERT_TRUE(test::waitFor([&] { return windowName(activeWindow()) == "editor"; }, 10)) << "the editor is active";
  }

  // Clicks option `n` (1-based) of the only question card, which has `count`
  // options. The pills are first seen while the panel still opens (slowly on a
  // busy machine), where a click at them lands beside the button: the click
  // waits until they stand still, and for the route, found off the main thread.
  void clickOption(int n, std::size_t count) {
    hoverPanel();
    auto pills = settledPills(count);
    shot("question");
    ASSERT_EQ(pills.size(), count) << "option pills on the question card";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a new card takes no click at once
    clickAt(pills[n - 1].centreX, pills[n - 1].y());
  }
};

TEST_F(TwoClaudesRun, AnAnswerForOneOfTwoClaudesInAFolderIsTypedNowhereAndRaisesATerminal) {
  writeSettings();
  const std::string standIn = home + "/bin/claude";
  test::writeFile(standIn,
                  "#!/bin/sh\n"
                  "cd \"$1\" || exit 1\n"
                  "stty raw -echo\n"
                  ": > \"$2.typed\"\n"
                  "echo $$ > \"$2.pid\"\n"
                  "cat >> \"$2.typed\"\n");
  chmod(standIn.c_str(), 0755);
  const std::string one = home + "/one", two = home + "/two";
  ASSERT_GT(startXterm("one - claude", {standIn, work, one}, one), 0);
  ASSERT_GT(startXterm("two - claude", {standIn, work, two}, two), 0);
  const double now = test::nowSeconds();
  test::writeFile(transcriptPath("bbbb"), userLine("bbbb", "tidy up", now - 20) + doneLine("bbbb", now - 10));
  test::writeFile(transcriptPath("aaaa"), userLine("aaaa", "add a cache", now - 5) +
                                              askLine("aaaa", {"Redis", "SQLite", "None"}, now - 1));
  focusEditor();
  startPanel();
  clickOption(2, 3);

  // The terminal of the guessed process comes forward, and nothing is typed anywhere.
  EXPECT_TRUE(test::waitFor(
      [&] {
        std::string name = windowName(activeWindow());
        return name == "one - claude" || name == "two - claude";
      },
      10))
      << "active: " << windowName(activeWindow());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  shot("raised");
  EXPECT_EQ(test::readFile(one + ".typed"), "");
  EXPECT_EQ(test::readFile(two + ".typed"), "");
}

TEST_F(TwoClaudesRun, WithTheHooksEachClaudeInAFolderGetsItsOwnAnswerAndAClearFollowsItsProcess) {
  writeSettings();
  auto installed = test::run({test::hookBinary(), "install"}, "", env());
  ASSERT_EQ(installed.status, 0) << installed.err;
  simdjson::dom::parser parser;
  std::string_view hookCommand;
  ASSERT_EQ(parser.load(home + "/.claude/settings.json")["hooks"]["SessionStart"].at(0)["hooks"].at(0)["command"]
                .get_string()
                .get(hookCommand),
            simdjson::SUCCESS);
  const std::string standIn = test::writeHookingClaude(home);
  const std::string one = home + "/one", two = home + "/two";

  // The first claude starts well before the second; each session's transcript
  // is written after both started, the first one's last. So the guess by start
  // times would give the first session to the second process, and back.
  const pid_t first = startXterm("one - claude", {standIn, work, one, std::string(hookCommand)}, one);
  ASSERT_GT(first, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const pid_t second = startXterm("two - claude", {standIn, work, two, std::string(hookCommand)}, two);
  ASSERT_GT(second, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(test::fireHookEvent(two, 1, test::sessionStartEvent("bbbb", transcriptPath("bbbb"), work, "startup")));
  ASSERT_TRUE(test::fireHookEvent(one, 1, test::sessionStartEvent("aaaa", transcriptPath("aaaa"), work, "startup")));
  double now = test::nowSeconds();
  test::writeFile(transcriptPath("bbbb"), userLine("bbbb", "tidy up", now) + doneLine("bbbb", now));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  now = test::nowSeconds();
  test::writeFile(transcriptPath("aaaa"), userLine("aaaa", "add a cache", now) +
                                              askLine("aaaa", {"Redis", "SQLite", "None"}, now));

  // The dump shows the records' matching, and without them the guess that swaps the two.
  const std::string records = config + "/quillstone/sessions";
  EXPECT_EQ(pidShownFor("add a cache"), first);
  EXPECT_EQ(pidShownFor("tidy up"), second);
  ASSERT_EQ(rename(records.c_str(), (records + ".aside").c_str()), 0);
  EXPECT_EQ(pidShownFor("add a cache"), second);
  EXPECT_EQ(pidShownFor("tidy up"), first);
  ASSERT_EQ(rename((records + ".aside").c_str(), records.c_str()), 0);

  focusEditor();
  startPanel();
  clickOption(2, 3);
  EXPECT_TRUE(test::waitFor([&] { return test::readFile(one + ".typed") == "2"; }, 10))
      << "typed into the first: '" << test::readFile(one + ".typed") << "'";
  shot("answered-first");
  EXPECT_EQ(test::readFile(two + ".typed"), "");

  // The answer is recorded, then /clear starts a new transcript in the first process, which asks again.
  test::appendFile(transcriptPath("aaaa"), userLine("aaaa", "SQLite", test::nowSeconds()));
  EXPECT_TRUE(test::waitFor([&] { return waitForBands(kOptionPill, 5, 1, 0.2).empty(); }, 10)) << "the card went";
  ASSERT_TRUE(test::fireHookEvent(one, 2, test::sessionStartEvent("cccc", transcriptPath("cccc"), work, "clear")));
  now = test::nowSeconds();
  test::writeFile(transcriptPath("cccc"), userLine("cccc", "now the tests", now) + askLine("cccc", {"Unit", "E2E"}, now));
  focusEditor();
  clickOption(1, 2);
  EXPECT_TRUE(test::waitFor([&] { return test::readFile(one + ".typed") == "21"; }, 10))
      << "typed into the first: '" << test::readFile(one + ".typed") << "'";
  shot("answered-after-clear");
  EXPECT_EQ(test::readFile(two + ".typed"), "");
}

}  // namespace
}  // namespace qs
