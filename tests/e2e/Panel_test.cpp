// The real program under a private X server with openbox: the panel shows
// collapsed at the top centre without taking focus, expands under the
// pointer, collapses when it leaves, stays open when pinned, and a second
// launch exits at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/TestSupport.h"
#include "support/display/XServer.h"

namespace qs {
namespace {

namespace fs = std::filesystem;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class Screen {
 public:
  explicit Screen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_) root_ = DefaultRootWindow(display_);
  }
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The mapped client window whose WM_CLASS class is `cls`.
  std::optional<Window> find(const std::string& cls) { return find(root_, cls); }

  Geometry geometry(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, w, &a)) return {};
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, w, root_, 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

  std::vector<unsigned long> property(Window w, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display_, w, atom(name), 0, 64, False, type, &actual, &format, &count, &after,
                           &data) == Success && data && format == 32) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
  }

  bool hasState(Window w, const char* state) {
    for (unsigned long a : property(w, "_NET_WM_STATE", XA_ATOM))
      if (a == atom(state)) return true;
    return false;
  }

  std::optional<Window> active() {
    auto v = property(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (v.empty() || !v[0]) return std::nullopt;
    return v[0];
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
  }
  void background(unsigned long pixel) {
    XSetWindowBackground(display_, root_, pixel);
    XClearWindow(display_, root_);
    XFlush(display_);
  }
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

 private:
  std::optional<Window> find(Window w, const std::string& cls) {
    XClassHint hint{};
    if (XGetClassHint(display_, w, &hint)) {
      const bool match = hint.res_class && cls == hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      XWindowAttributes a{};
      if (match && XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable && a.width > 10)
        return w;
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

  Display* display_ = nullptr;
  Window root_ = 0;
};

std::string artefact(const std::string& name) {
  return std::string(QUILLSTONE_BINARY_DIR) + "/artefacts/" + name;
}

// A full screenshot and the top-centre crop that shows the panel.
void keepScreenshot(const test::XServer& x, const std::string& name) {
  const std::string full = artefact(name + "-screen.png");
  ASSERT_TRUE(x.screenshot(full));
  if (test::haveProgram("convert"))
    test::run({"convert", full, "-crop", "760x640+580+0", "+repage", artefact(name + ".png")});
}

void writeTranscripts(const std::string& home, double now) {
  const std::string projects = home + "/.claude/projects";
  // The public transcripts where they are present, else our own of the same shape.
  const bool real = test::haveRealFixtures();
  const std::string project = real ? "-src-deep-manifest" : "-home-dev-lantern";
  const std::string source = (real ? test::realFixturesDir() : test::ownFixturesDir()) + "/projects/" + project;
  fs::create_directories(projects + "/" + project);
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string copy = projects + "/" + project + "/" + entry.path().filename().string();
    fs::copy_file(entry.path(), copy);
    // The main session is fresh, its sub-agent long finished.
    test::setMtime(copy, entry.path().filename().string().starts_with("agent-") ? now - 4000 : now - 20);
  }
  const std::string small = projects + "/-home-u-garden/11111111-2222-3333-4444-555555555555.jsonl";
  test::writeFile(small,
                  R"({"type":"user","cwd":"/home/u/garden","sessionId":"11111111-2222-3333-4444-555555555555","timestamp":"2025-11-29T10:00:00.000Z","message":{"role":"user","content":"Rename the watering schedule module"}})"
                  "\n"
                  R"({"type":"assistant","cwd":"/home/u/garden","sessionId":"11111111-2222-3333-4444-555555555555","timestamp":"2025-11-29T10:00:05.000Z","message":{"model":"claude-sonnet-4-5-20250929","role":"assistant","content":[{"type":"text","text":"Renamed schedule.py to watering.py and updated the imports."}],"stop_reason":"end_turn","usage":{"input_tokens":1200,"output_tokens":340}}})"
                  "\n");
  test::setMtime(small, now - 900);
}

TEST(Panel, ShowsExpandsCollapsesAndRunsOnce) {
  test::XServer x;
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  Screen screen(x.display());
  ASSERT_TRUE(screen.ok());
  screen.background(0x39414d);

  test::TempDir home, runtime;
  writeTranscripts(home.path(), test::nowSeconds());
  const std::map<std::string, std::string> env{
      {"HOME", home.path()}, {"XDG_RUNTIME_DIR", runtime.path()}, {"XDG_CONFIG_HOME", ""},
      {"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}};

  // Another application has the focus; the panel must leave it there.
  test::Child terminal({"xterm", "-geometry", "90x20+60+500", "-bg", "#1e1e1e", "-fg", "#ddd"}, env);
  std::optional<Window> term;
  ASSERT_TRUE(test::waitFor([&] { return (term = screen.find("XTerm")).has_value(); }));
  ASSERT_TRUE(test::waitFor([&] { return screen.active() == term; }, 5)) << "the terminal has the focus";
  const std::optional<Window> focusedBefore = screen.active();

  test::Child panel({test::quillstoneBinary()}, env);
  std::optional<Window> w;
  ASSERT_TRUE(test::waitFor([&] { return (w = screen.find("quillstone")).has_value(); }));
  auto sized = [&](int width) {
    return test::waitFor([&] { return screen.geometry(*w).width == width; }, 5);
  };
  ASSERT_TRUE(sized(240));
  ASSERT_TRUE(test::waitFor([&] {
    const Geometry g = screen.geometry(*w);
    return g.x == (1920 - 240) / 2 && g.y == 0 && g.height == 30;
  }, 3));

  EXPECT_TRUE(screen.hasState(*w, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(screen.hasState(*w, "_NET_WM_STATE_SKIP_PAGER"));
  EXPECT_TRUE(screen.hasState(*w, "_NET_WM_STATE_ABOVE"));
  // On every desktop: openbox keeps that in _NET_WM_DESKTOP rather than the sticky state.
  const auto desktop = screen.property(*w, "_NET_WM_DESKTOP", XA_CARDINAL);
  const bool everywhere = (desktop.size() == 1 && (desktop[0] & 0xFFFFFFFFul) == 0xFFFFFFFFul) ||
                          screen.hasState(*w, "_NET_WM_STATE_STICKY");
  EXPECT_TRUE(everywhere);
  EXPECT_NE(screen.active(), w);
  EXPECT_EQ(screen.active(), focusedBefore);

  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the first scan lands
  keepScreenshot(x, "collapsed");

  screen.pointer(960, 12);
  ASSERT_TRUE(sized(664));
  Geometry g = screen.geometry(*w);
  EXPECT_EQ(g.x, (1920 - 664) / 2);
  EXPECT_EQ(g.y, 0);
  EXPECT_GE(g.height, 148);
  EXPECT_LE(g.height, 588);
  EXPECT_NE(screen.active(), w);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  keepScreenshot(x, "expanded");

  screen.pointer(960, 900);
  ASSERT_TRUE(sized(240));
  EXPECT_EQ(screen.geometry(*w).height, 30);

  // Pin it open from the context menu, then leave: it stays open.
  screen.pointer(960, 12);
  ASSERT_TRUE(sized(664));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  screen.pointer(960, 60);
  screen.click(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  screen.pointer(985, 72);  // the first entry, "Pin open"
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  screen.click(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  screen.pointer(960, 900);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(screen.geometry(*w).width, 664);
  keepScreenshot(x, "pinned");

  const test::RunResult second = test::run({test::quillstoneBinary()}, "", env);
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
  EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1);
  EXPECT_TRUE(panel.running());

  // Launches from elsewhere find the same lock: no runtime directory, or the
  // configuration directory named another way.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"XDG_RUNTIME_DIR", ""}, {"XDG_CONFIG_HOME", home.path() + "/.config/"}}) {
    auto other = env;
    other[name] = value;
    // Without a runtime directory Qt makes one in the temporary directory: the test's.
    other["TMPDIR"] = home.path();
    const test::RunResult again = test::run({test::quillstoneBinary()}, "", other);
    EXPECT_EQ(again.status, 0) << name;
    EXPECT_NE(again.err.find("already running"), std::string::npos) << name << ": " << again.err;
  }
  EXPECT_TRUE(panel.running());
}

// The keyboard path a desktop shortcut takes: --toggle opens the panel with
// the focus, the keys work in it, Escape closes it and the terminal has the
// focus again; a second --toggle after --open closes it.
TEST(Panel, ToggleOpensWithTheKeyboardAndEscapeGivesTheFocusBack) {
  test::XServer x;
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  Screen screen(x.display());
  ASSERT_TRUE(screen.ok());
  test::TempDir home, runtime;
  writeTranscripts(home.path(), test::nowSeconds());
  const std::map<std::string, std::string> env{
      {"HOME", home.path()}, {"XDG_RUNTIME_DIR", runtime.path()}, {"XDG_CONFIG_HOME", ""},
      {"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}};
  test::Child terminal({"xterm", "-geometry", "90x20+60+500"}, env);
  std::optional<Window> term;
  ASSERT_TRUE(test::waitFor([&] { return (term = screen.find("XTerm")).has_value(); }));
  ASSERT_TRUE(test::waitFor([&] { return screen.active() == term; }, 5));
  screen.pointer(60, 900);  // away from the panel: only the keyboard opens it

  test::Child panel({test::quillstoneBinary()}, env);
  std::optional<Window> w;
  ASSERT_TRUE(test::waitFor([&] { return (w = screen.find("quillstone")).has_value(); }));
  ASSERT_TRUE(test::waitFor([&] { return screen.geometry(*w).width == 240; }, 5));
  // The socket is there once the panel has finished starting.
  const std::string socket = home.path() + "/.config/quillstone/control.sock";
  ASSERT_TRUE(test::waitFor([&] { return test::exists(socket); }, 5));

  auto toggle = [&](const char* option) {
    const test::RunResult r = test::run({test::quillstoneBinary(), option}, "", env);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  toggle("--toggle");
  ASSERT_TRUE(test::waitFor([&] { return screen.geometry(*w).width == 664; }, 5)) << "opened";
  EXPECT_TRUE(test::waitFor([&] { return screen.active() == w; }, 5)) << "the panel has the keyboard";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the pointer is away: it must stay open
  EXPECT_EQ(screen.geometry(*w).width, 664);
  screen.key(XK_Down);
  screen.key(XK_Escape);
  ASSERT_TRUE(test::waitFor([&] { return screen.geometry(*w).width == 240; }, 5)) << "Escape closed it";
  EXPECT_TRUE(test::waitFor([&] { return screen.active() == term; }, 5)) << "the terminal has the focus back";

  toggle("--open");
  ASSERT_TRUE(test::waitFor([&] { return screen.geometry(*w).width == 664; }, 5));
  toggle("--toggle");
  ASSERT_TRUE(test::waitFor([&] { return screen.geometry(*w).width == 240; }, 5)) << "the second toggle closed it";
  EXPECT_TRUE(test::waitFor([&] { return screen.active() == term; }, 5));
  EXPECT_TRUE(panel.running());
}

TEST(Panel, WithoutADisplayItSaysSo) {
  test::TempDir home;
  const test::RunResult r = test::run({test::quillstoneBinary()}, "",
                                      {{"HOME", home.path()}, {"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""},
                                       {"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", home.path()}});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// Without a session bus address the toolkit's own bus use would have
// libdbus run `dbus-launch --autolaunch` (a stray bus for the rest of the
// session, or a failed exec where dbus-x11 is missing): nothing of ours
// launches one. strace sees the exec whether dbus-launch exists or not.
TEST(Panel, LaunchesNoSessionBusOfItsOwn) {
  if (!test::haveProgram("strace")) GTEST_SKIP() << "needs strace";
  test::XServer x;
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  Screen screen(x.display());
  ASSERT_TRUE(screen.ok());
  test::TempDir home, runtime;
  const std::string trace = home / "exec.trace";
  const std::map<std::string, std::string> env{
      {"HOME", home.path()}, {"XDG_RUNTIME_DIR", runtime.path()}, {"XDG_CONFIG_HOME", ""},
      {"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""},
      {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
  test::Child tracer({"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "strace", "-f", "-qq", "-e", "trace=execve", "-o",
                      trace, test::quillstoneBinary()},
                     env);
  ASSERT_GT(tracer.pid(), 0);
  // strace leaves what it traces running when it is ended: the panel is ended first.
  struct EndTracee {
    pid_t tracer;
    ~EndTracee() {
      const std::string children = test::readFile("/proc/" + std::to_string(tracer) + "/task/" +
                                                  std::to_string(tracer) + "/children");
      for (std::size_t pos = 0; pos < children.size();) {
        const pid_t pid = std::atoi(children.c_str() + pos);
        if (pid > 0) kill(pid, SIGTERM);
        pos = children.find(' ', pos);
        if (pos == std::string::npos) break;
        ++pos;
      }
    }
  } endTracee{tracer.pid()};
  ASSERT_TRUE(test::waitFor([&] { return screen.find("quillstone").has_value(); }, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a first scan, a11y and theme set up
  const std::string execs = test::readFile(trace);
  EXPECT_NE(execs.find("quillstone"), std::string::npos) << "the trace saw nothing";
  EXPECT_EQ(execs.find("dbus-launch"), std::string::npos) << execs;
}

}  // namespace
}  // namespace qs
