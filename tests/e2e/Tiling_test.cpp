// Tiling window managers started by the test: i3 on a private X server and
// sway with its headless backend and XWayland. The real panel floats at the
// top centre on every workspace without taking the focus; a jump reaches a
// terminal on another workspace, on sway a Wayland-native foot; an answer
// digit reaches foot through the virtual keyboard. The window managers' own
// clients (i3-msg, swaymsg) read the tree back, not the code under test.

#include <gtest/gtest.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/extensions/XTest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AnswerInjector.h"
#include "platform/PanelWindow.h"
#include "platform/TerminalNavigator.h"
#include "platform/TerminalFixtures.h"
#include "support/I3Server.h"
#include "support/MainLoop.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct TreeWindow {
  long long id = 0;
  std::string name, workspace, type;
  std::optional<long long> pid;
  std::optional<unsigned long> window;
  bool focused = false, sticky = false, floating = false;
  int x = 0, y = 0, width = 0, height = 0;
};

void collect(const json& node, std::string workspace, bool sticky, bool floating, std::vector<TreeWindow>& out) {
  const std::string type = node.value("type", std::string());
  if (type == "workspace") workspace = node.value("name", std::string());
  sticky = sticky || node.value("sticky", false);
  const bool hasWindow = node.contains("window") && node["window"].is_number() && node["window"] != 0;
  if (hasWindow || node.contains("shell")) {
    TreeWindow w;
    w.id = node.value("id", 0LL);
    w.name = node["name"].is_string() ? node["name"].get<std::string>() : "";
    w.workspace = workspace;
    w.type = type;
    if (node.contains("pid")) w.pid = node["pid"].get<long long>();
    if (hasWindow) w.window = node["window"].get<unsigned long>();
    w.focused = node.value("focused", false);
    w.sticky = sticky;
    w.floating = floating;
    const json& r = node["rect"];
    w.x = r.value("x", 0), w.y = r.value("y", 0), w.width = r.value("width", 0), w.height = r.value("height", 0);
    out.push_back(w);
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (!node.contains(key)) continue;
    for (const auto& child : node[key]) collect(child, workspace, sticky, floating || std::string(key) == "floating_nodes", out);
  }
}

// A window manager's IPC as its own command-line client speaks it.
class Msg {
 public:
  Msg(std::string tool, std::string socket) : tool_(std::move(tool)), socket_(std::move(socket)) {}
  test::RunResult run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {tool_, "-s", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run(argv);
  }
  bool command(const std::string& text) const { return run({text}).status == 0; }
  std::vector<TreeWindow> windows() const {
    auto r = run({"-t", "get_tree"});
    std::vector<TreeWindow> out;
    auto tree = json::parse(r.out, nullptr, false);
    if (!tree.is_discarded()) collect(tree, "", false, false, out);
    return out;
  }
  std::optional<TreeWindow> named(const std::string& name) const {
    for (auto& w : windows())
      if (w.name == name) return w;
    return std::nullopt;
  }
  std::optional<TreeWindow> focused() const {
    for (auto& w : windows())
      if (w.focused) return w;
    return std::nullopt;
  }
  std::string currentWorkspace() const {
    auto spaces = json::parse(run({"-t", "get_workspaces"}).out, nullptr, false);
    if (spaces.is_array())
      for (const auto& s : spaces)
        if (s.value("focused", false)) return s.value("name", std::string());
    return {};
  }

 private:
  std::string tool_, socket_;
};

bool atTopCentre(const TreeWindow& w, int width, int height) {
  return w.x == (1920 - width) / 2 && w.y == 0 && w.width == width && w.height == height;
}

std::string firstMatch(const std::string& pattern) {
  glob_t g{};
  std::string out;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) out = g.gl_pathv[0];
  globfree(&g);
  return out;
}

// ---- i3 ----------------------------------------------------------------

void movePointer(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XFlush(d);
}

TEST(TilingI3, PanelFloatsAtTheTopCentreOnEveryWorkspaceAndJumpReachesAnotherWorkspace) {
  test::I3Server desk;
  if (!desk.ok() || !test::haveProgram("xterm")) GTEST_SKIP() << "needs Xvfb, i3 and xterm";
  const Msg i3("i3-msg", desk.socket());
  test::XProbe probe(desk.server().display());
  ASSERT_TRUE(probe.raw());

  test::Child first({"xterm", "-T", "first"}, desk.env());
  ASSERT_TRUE(test::waitFor([&] {
    auto f = i3.focused();
    return f && f->name == "first";
  }));

  test::Child panel({test::quillstoneBinary()}, desk.env());
  std::optional<TreeWindow> bar;
  ASSERT_TRUE(test::waitFor([&] { return (bar = i3.named("Quillstone")) && atTopCentre(*bar, 240, 30); }))
      << (bar ? std::to_string(bar->x) + "," + std::to_string(bar->y) + " " + std::to_string(bar->width) + "x" +
                    std::to_string(bar->height)
              : "no panel in the tree");
  EXPECT_TRUE(bar->floating);
  EXPECT_TRUE(bar->sticky);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past the panel's own re-placements
  ASSERT_TRUE(i3.focused());
  EXPECT_EQ(i3.focused()->name, "first") << "showing the panel took the focus";
  EXPECT_NE(probe.active(), *bar->window);

  // Under the pointer it opens, downward from the top edge; away from it, it closes.
  movePointer(probe.raw(), 960, 12);
  ASSERT_TRUE(test::waitFor([&] { return (bar = i3.named("Quillstone")) && bar->width == 664; }, 5));
  EXPECT_TRUE(test::waitFor([&] { return (bar = i3.named("Quillstone")) && bar->x == (1920 - 664) / 2 && bar->y == 0; }, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(desk.server().screenshot(std::string(QUILLSTONE_BINARY_DIR) + "/artefacts/i3-expanded.png"));
  movePointer(probe.raw(), 960, 900);
  EXPECT_TRUE(test::waitFor([&] { return (bar = i3.named("Quillstone")) && atTopCentre(*bar, 240, 30); }, 5));

  // Sticky: the next workspace shows it in the same place.
  ASSERT_TRUE(i3.command("workspace 2"));
  EXPECT_TRUE(test::waitFor([&] {
    return (bar = i3.named("Quillstone")) && bar->workspace == "2" && atTopCentre(*bar, 240, 30);
  }, 3));

  // A session's terminal on workspace 3, while the user is on workspace 1.
  ASSERT_TRUE(i3.command("workspace 3"));
  test::Terminal session(desk.server().display(), desk.dir(), "three", "three");
  ASSERT_TRUE(session.ready(probe));
  ASSERT_TRUE(test::waitFor([&] {
    auto f = i3.focused();
    return f && f->window == session.window();
  }));
  ASSERT_TRUE(i3.command("workspace 1"));
  ASSERT_EQ(i3.currentWorkspace(), "1");

  test::ScopedEnv display("DISPLAY", desk.server().display());
  test::ScopedEnv noI3("I3SOCK", std::nullopt), noSway("SWAYSOCK", std::nullopt);
  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(session.process(), std::nullopt)));
  auto focused = i3.focused();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->window, session.window());
  EXPECT_EQ(focused->workspace, "3");
  EXPECT_EQ(i3.currentWorkspace(), "3");

  // An answer from elsewhere: the terminal comes forward and gets the digit.
  ASSERT_TRUE(i3.command("workspace 1"));
  test::MainLoop loop;
  bool decided = false, typed = false;
  ASSERT_EQ(AnswerInjector::answer(3, session.process(), [&](bool t) { decided = true, typed = t; }),
            AnswerInjector::Outcome::scheduled);
  ASSERT_TRUE(loop.runUntil([&] { return decided; }));
  EXPECT_TRUE(typed);
  EXPECT_TRUE(test::waitFor([&] { return session.typed() == "3"; }, 3)) << "typed: \"" << session.typed() << "\"";
  EXPECT_EQ(i3.currentWorkspace(), "3");
  EXPECT_TRUE(panel.running());
}

// ---- sway --------------------------------------------------------------

// sway refuses to run as root: as root, it and its clients run as `nobody`
// in a directory of that user's. XWayland serves only a uid with a passwd entry.
class SwayDesktop {
 public:
  SwayDesktop() {
    for (const char* tool : {"sway", "swaymsg", "Xwayland", "foot", "wtype", "xhost"}) {
      if (!test::haveProgram(tool)) {
        reason_ = std::string("needs ") + tool;
        return;
      }
    }
    if (geteuid() == 0) {
      passwd* pw = getpwnam("nobody");
      if (!pw || !test::haveProgram("setpriv")) {
        reason_ = "as root it needs the user nobody and setpriv";
        return;
      }
      if (chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        reason_ = "cannot hand the test directory to nobody";
        return;
      }
      asUser_ = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    }
    chmod(dir_.path().c_str(), 0700);
    for (const char* sub : {"home", "run"}) mine(dir_ / sub, true);
    test::writeFile(dir_ / "config",
                    "xwayland enable\n"
                    "output HEADLESS-1 resolution 1920x1080\n"
                    "focus_follows_mouse no\n"
                    "exec printenv DISPLAY > " + (dir_ / "display") + "\n");
    sway_ = start({"sway", "-c", dir_ / "config"},
                  {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"});
    const bool up = test::waitFor([&] {
      socket_ = firstMatch(dir_ / "run/sway-ipc.*.sock");
      wayland_ = fs::path(firstMatch(dir_ / "run/wayland-[0-9]")).filename().string();
      display_ = test::trimmedLine(test::readFile(dir_ / "display"));
      return !socket_.empty() && !wayland_.empty() && !display_.empty() &&
             msg().run({"-t", "get_version"}).status == 0;
    }, 15);
    if (!up) {
      reason_ = "sway did not start with its headless backend";
      socket_.clear();
    }
  }
  bool ok() const { return !socket_.empty(); }
  const std::string& reason() const { return reason_; }
  Msg msg() const { return Msg("swaymsg", socket_); }
  const std::string& dir() const { return dir_.path(); }
  const std::string& socket() const { return socket_; }
  std::optional<uid_t> uid() const { return uid_; }
  std::optional<gid_t> gid() const { return gid_; }
  std::string runtime() const { return dir_ / "run"; }
  const std::string& wayland() const { return wayland_; }
  const std::string& display() const { return display_; }

  // A client of this sway, as the user that runs it.
  std::unique_ptr<test::Child> start(const std::vector<std::string>& argv, std::vector<std::string> extra = {}) const {
    std::vector<std::string> full = asUser_;
    // From its own home: the test's working directory (the build tree) may
    // sit under a directory that user cannot enter, and foot, for one, then
    // starts nothing.
    full.insert(full.end(), {"env", "-i", "-C", dir_ / "home", "PATH=/usr/local/bin:/usr/bin:/bin",
                             "HOME=" + (dir_ / "home"),
                             "XDG_RUNTIME_DIR=" + runtime(), "LANG=C.UTF-8"});
    if (!wayland_.empty()) full.push_back("WAYLAND_DISPLAY=" + wayland_);
    if (!display_.empty()) full.push_back("DISPLAY=" + display_);
    if (!socket_.empty()) full.push_back("SWAYSOCK=" + socket_);
    full.insert(full.end(), extra.begin(), extra.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return std::make_unique<test::Child>(full);
  }

  // Makes a path of the test the user's own, so its clients may write there.
  void mine(const std::string& path, bool directory = false) const {
    if (directory) {
      fs::create_directories(path);
      chmod(path.c_str(), 0700);
    }
    if (uid_) (void)!chown(path.c_str(), *uid_, *gid_);
  }

 private:
  test::TempDir dir_;
  std::vector<std::string> asUser_;
  std::optional<uid_t> uid_;
  std::optional<gid_t> gid_;
  std::unique_ptr<test::Child> sway_;
  std::string socket_, wayland_, display_, reason_;
};

// The platform code this process runs against sway runs as the user that
// runs sway, as the panel does: it trusts no window manager of another user.
// Root keeps its saved identity and takes it back at the end of the scope.
class AsSwaysUser {
 public:
  explicit AsSwaysUser(const SwayDesktop& desk) : active_(desk.uid().has_value()) {
    if (!active_) return;
    if (setresgid(*desk.gid(), *desk.gid(), 0) != 0 || setresuid(*desk.uid(), *desk.uid(), 0) != 0) std::abort();
  }
  ~AsSwaysUser() {
    if (!active_) return;
    if (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0) std::abort();
  }
  AsSwaysUser(const AsSwaysUser&) = delete;
  AsSwaysUser& operator=(const AsSwaysUser&) = delete;

 private:
  bool active_;
};

TEST(TilingSway, PanelFloatsAtTheTopCentreAndJumpAndAnswerReachFoot) {
  SwayDesktop desk;
  if (!desk.ok()) GTEST_SKIP() << desk.reason();
  const Msg sway = desk.msg();

  // A Wayland-native terminal with the raw-tty stand-in; the scratch files are the user's.
  const std::string standIn = test::writeClaudeStandIn(desk.dir());
  desk.mine(desk.dir() + "/bin", true);
  desk.mine(standIn);
  chmod(standIn.c_str(), 0755);
  const std::string prefix = desk.dir() + "/foot";
  auto foot = desk.start({"foot", "-o", "font=monospace:size=8", standIn, prefix});
  ASSERT_TRUE(test::waitFor([&] { return test::exists(prefix + ".pid"); }, 15)) << "foot did not start";
  ASSERT_TRUE(test::waitFor([&] {
    auto f = sway.focused();
    return f && f->pid == foot->pid();
  }));

  // The panel binary where the user can reach it, whatever the build tree's permissions.
  const std::string bin = desk.dir() + "/quillstone";
  fs::copy_file(test::quillstoneBinary(), bin);
  chmod(bin.c_str(), 0755);
  auto panel = desk.start({bin});
  std::optional<TreeWindow> bar;
  ASSERT_TRUE(test::waitFor([&] { return (bar = sway.named("Quillstone")) && atTopCentre(*bar, 240, 30); }, 15))
      << (bar ? std::to_string(bar->x) + "," + std::to_string(bar->y) + " " + std::to_string(bar->width) + "x" +
                    std::to_string(bar->height)
              : "no panel in the tree");
  EXPECT_EQ(bar->type, "floating_con");
  EXPECT_TRUE(bar->sticky);
  EXPECT_TRUE(bar->window.has_value()) << "the panel runs through XWayland";
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_TRUE(sway.focused());
  EXPECT_EQ(sway.focused()->pid, foot->pid()) << "showing the panel took the focus";

  // Under the pointer (XTest inside XWayland) it opens, although sway
  // recentres a floating window on each resize; away from it, it closes.
  if (geteuid() == 0) {
    // XWayland admits its own user only; that user lets this one in.
    auto xhost = desk.start({"xhost", "+si:localuser:root"});
    ASSERT_TRUE(test::waitFor([&] { return !xhost->running(); }, 5));
  }
  {
    std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(desk.display().c_str()), XCloseDisplay);
    ASSERT_TRUE(x) << "cannot reach XWayland at " << desk.display();
    movePointer(x.get(), 960, 12);
    EXPECT_TRUE(test::waitFor([&] { return (bar = sway.named("Quillstone")) && bar->width == 664 && bar->y == 0 &&
                                           bar->x == (1920 - 664) / 2; }, 5))
        << (bar ? std::to_string(bar->x) + "," + std::to_string(bar->y) + " " + std::to_string(bar->width) : "");
    if (test::haveProgram("grim")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const std::string png = std::string(QUILLSTONE_BINARY_DIR) + "/artefacts/sway-expanded.png";
      fs::create_directories(fs::path(png).parent_path());
      EXPECT_EQ(test::run({"grim", png}, "", {{"WAYLAND_DISPLAY", desk.wayland()}, {"XDG_RUNTIME_DIR", desk.runtime()}})
                    .status, 0);
    }
    movePointer(x.get(), 960, 900);
    EXPECT_TRUE(test::waitFor([&] { return (bar = sway.named("Quillstone")) && atTopCentre(*bar, 240, 30); }, 5));

    // A desktop shortcut's --toggle opens it with the keyboard, and the next
    // one closes it and gives the focus back to foot, which X11 cannot see.
    auto toggle = [&] {
      auto command = desk.start({bin, "--toggle"});
      return test::waitFor([&] { return !command->running(); }, 5);
    };
    ASSERT_TRUE(toggle());
    EXPECT_TRUE(test::waitFor([&] { return (bar = sway.named("Quillstone")) && bar->width == 664; }, 5));
    EXPECT_TRUE(test::waitFor([&] { return sway.focused() && sway.focused()->name == "Quillstone"; }, 5))
        << "the panel has the keyboard";
    ASSERT_TRUE(toggle());
    EXPECT_TRUE(test::waitFor([&] { return (bar = sway.named("Quillstone")) && atTopCentre(*bar, 240, 30); }, 5));
    EXPECT_TRUE(test::waitFor([&] { return sway.focused() && sway.focused()->pid == foot->pid(); }, 5))
        << "foot has the keyboard back";

    // Lending the focus to a window of this process and handing it back to
    // foot, which X11 cannot see: sway's tree carries both ways.
    test::ScopedEnv display("DISPLAY", desk.display()), swaysock("SWAYSOCK", desk.socket());
    AsSwaysUser identity(desk);
    auto window = PanelWindow::attach();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->managerPlaces());
    const Window own = XCreateSimpleWindow(x.get(), DefaultRootWindow(x.get()), 0, 0, 200, 100, 0, 0, 0);
    const long pid = getpid();
    XChangeProperty(x.get(), own, XInternAtom(x.get(), "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(x.get(), own, "lender");
    XMapWindow(x.get(), own);
    XSync(x.get(), False);
    ASSERT_TRUE(test::waitFor([&] { return sway.named("lender").has_value(); }));
    ASSERT_TRUE(sway.command("[pid=" + std::to_string(foot->pid()) + "] focus"));
    window->rememberFocus(own);
    window->takeFocus(own);
    EXPECT_TRUE(test::waitFor([&] { return sway.focused() && sway.focused()->name == "lender"; }, 3));
    window->returnFocus();
    EXPECT_TRUE(test::waitFor([&] { return sway.focused() && sway.focused()->pid == foot->pid(); }, 3));
    XDestroyWindow(x.get(), own);
    XSync(x.get(), False);
  }

  ASSERT_TRUE(sway.command("workspace 2"));
  EXPECT_TRUE(test::waitFor([&] {
    return (bar = sway.named("Quillstone")) && bar->workspace == "2" && atTopCentre(*bar, 240, 30);
  }, 3));
  ASSERT_EQ(sway.currentWorkspace(), "2");

  ClaudeProcess process;
  process.pid = std::atoi(test::readFile(prefix + ".pid").c_str());
  process.tty = test::trimmedLine(test::readFile(prefix + ".tty"));
  process.terminalPid = foot->pid();
  process.terminalName = "foot";
  SessionInfo session = test::sessionWith(process, std::nullopt);

  // The platform code runs in this process: it reaches sway and the
  // compositor through the same variables the panel has.
  AsSwaysUser identity(desk);
  test::ScopedEnv noDisplay("DISPLAY", std::nullopt), noI3("I3SOCK", std::nullopt);
  test::ScopedEnv swaysock("SWAYSOCK", desk.socket()), wayland("WAYLAND_DISPLAY", desk.wayland()),
      runtime("XDG_RUNTIME_DIR", desk.runtime());

  EXPECT_TRUE(TerminalNavigator::jump(session));
  auto focused = sway.focused();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->pid, foot->pid());
  EXPECT_EQ(sway.currentWorkspace(), "1");

  // A guessed process match is never typed into.
  SessionInfo guessed = session;
  guessed.processExact = false;
  EXPECT_FALSE(AnswerInjector::canTypeAnswer(guessed));

  ASSERT_TRUE(sway.command("workspace 2"));
  ASSERT_TRUE(AnswerInjector::canTypeAnswer(session));
  EXPECT_EQ(AnswerInjector::answer(3, process), AnswerInjector::Outcome::typed);
  EXPECT_TRUE(test::waitFor([&] { return test::readFile(prefix + ".typed") == "3"; }, 3))
      << "typed: \"" << test::readFile(prefix + ".typed") << "\"";
  EXPECT_EQ(AnswerInjector::press(AnswerInjector::Keystroke::escape(), process), AnswerInjector::Outcome::typed);
  EXPECT_TRUE(test::waitFor([&] { return test::readFile(prefix + ".typed") == "3\x1b"; }, 3))
      << "typed: \"" << test::readFile(prefix + ".typed") << "\"";
  EXPECT_EQ(sway.currentWorkspace(), "1");
  EXPECT_TRUE(panel->running());
}

TEST(TilingSway, TwoWindowsOfOneFootServerAreRaisedAndTypedIntoNeither) {
  SwayDesktop desk;
  if (!desk.ok()) GTEST_SKIP() << desk.reason();
  if (!test::haveProgram("footclient")) GTEST_SKIP() << "needs footclient";
  const Msg sway = desk.msg();
  const std::string standIn = test::writeClaudeStandIn(desk.dir());
  desk.mine(desk.dir() + "/bin", true);
  desk.mine(standIn);
  chmod(standIn.c_str(), 0755);
  auto server = desk.start({"foot", "--server", "-o", "font=monospace:size=8"});
  std::vector<std::unique_ptr<test::Child>> clients;
  ClaudeProcess a, b;
  for (auto [name, process] : {std::pair{"a", &a}, std::pair{"b", &b}}) {
    const std::string prefix = desk.dir() + "/" + name;
    ASSERT_TRUE(test::waitFor([&] {
      if (!test::exists(prefix + ".pid")) clients.push_back(desk.start({"footclient", standIn, prefix}));
      return test::waitFor([&] { return test::exists(prefix + ".pid"); }, 2);
    }, 15)) << "foot --server did not open a window";
    process->pid = std::atoi(test::readFile(prefix + ".pid").c_str());
    process->tty = test::trimmedLine(test::readFile(prefix + ".tty"));
    process->terminalPid = server->pid();
    process->terminalName = "foot";
  }
  ASSERT_TRUE(test::waitFor([&] {
    auto f = sway.focused();
    return f && f->pid == server->pid();
  }));

  // As the panel would, as sway's user: its socket is trusted for that user only.
  AsSwaysUser identity(desk);
  test::ScopedEnv noDisplay("DISPLAY", std::nullopt), noI3("I3SOCK", std::nullopt);
  test::ScopedEnv swaysock("SWAYSOCK", desk.socket()), wayland("WAYLAND_DISPLAY", desk.wayland()),
      runtime("XDG_RUNTIME_DIR", desk.runtime());
  // Both windows are the server's: neither is known to show a's tty.
  const SessionInfo session = test::sessionWith(a, std::nullopt);
  EXPECT_EQ(AnswerInjector::route(session), (AnswerRoute{AnswerRoute::Kind::none, AnswerRoute::Reason::sharedWindow}));
  EXPECT_EQ(AnswerInjector::answer(1, a), AnswerInjector::Outcome::refused);
  EXPECT_FALSE(TerminalNavigator::jump(session));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(test::readFile(desk.dir() + "/a.typed") + test::readFile(desk.dir() + "/b.typed"), "");
}

}  // namespace
}  // namespace qs
