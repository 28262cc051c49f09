#include "platform/linux/Kitty.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <simdjson.h>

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

TEST(KittyLs, WindowPidsAreTheChildAndTheForegroundProcessesOfThatWindowOnly) {
  // `ls` answers with its JSON inside a string.
  const std::string inner =
      R"([{"id":1,"tabs":[{"id":1,"windows":[)"
      R"({"id":1,"pid":100,"foreground_processes":[{"pid":100},{"pid":105}]},)"
      R"({"id":2,"pid":200,"foreground_processes":[{"pid":201}]}]}]},)"
      R"({"id":2,"tabs":[{"id":3,"windows":[{"id":7,"pid":700}]}]}])";
  std::string quoted = "\"";
  for (char c : inner) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += "\"";
  for (const auto& json : {inner, quoted}) {
    EXPECT_EQ(Kitty::windowPids(json, 1), (std::vector<pid_t>{100, 100, 105}));
    EXPECT_EQ(Kitty::windowPids(json, 2), (std::vector<pid_t>{200, 201}));
    EXPECT_EQ(Kitty::windowPids(json, 7), (std::vector<pid_t>{700}));
    EXPECT_TRUE(Kitty::windowPids(json, 3).empty());
  }
  EXPECT_TRUE(Kitty::windowPids("not json", 1).empty());
  EXPECT_TRUE(Kitty::windowPids(R"({"id":1})", 1).empty());
  // Out-of-shape members are skipped; a pid beyond pid_t would wrap into another process's.
  EXPECT_EQ(Kitty::windowPids(R"([{"tabs":7},{"tabs":[{"windows":{"id":1}},{"windows":[{"id":"1","pid":3},)"
                              R"({"id":1,"pid":4294967396,"foreground_processes":[{"pid":-5},{"pid":9},3]}]}]}])",
                              1),
            (std::vector<pid_t>{9}));
}

TEST(KittySocket, OnlyUnixSocketsOfOurOwnAreTalkedTo) {
  test::TempDir temp;
  for (const std::string& bad : std::vector<std::string>{"tcp:127.0.0.1:9", "unix:", "unix:relative/sock", "",
                                                          "unix:" + temp / "missing"})
    EXPECT_FALSE(Kitty::command(bad, "ls", "", 0.5).has_value()) << bad;

  // A listener that never answers: the call gives up at its deadline.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = temp / "silent";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  const double start = test::nowSeconds();
  EXPECT_FALSE(Kitty::command("unix:" + path, "ls", "", 0.3).has_value());
  EXPECT_LT(test::nowSeconds() - start, 2.0);
  close(fd);
}

// The first of `keys` that the object has, as a flag: kitty renamed the
// active tab's and window's flags (is_active_tab and is_active_window up to
// 0.2x, is_active since), so both spellings are read.
bool flag(simdjson::dom::element object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    bool value = false;
    if (!object[key].get_bool().get(value)) return value;
  }
  return false;
}

// The window kitty itself says has the focus: the active window of the
// active tab of the focused OS window, from an `ls` answer.
long focusedWindow(const std::string& lsData) {
  simdjson::dom::parser outer, inner;
  std::string_view text;
  simdjson::dom::element root;
  if (outer.parse(lsData).get(text) || inner.parse(text.data(), text.size()).get(root)) return 0;
  for (auto os : root.get_array()) {
    if (!flag(os, {"is_focused"})) continue;
    for (auto tab : os["tabs"].get_array()) {
      if (!flag(tab, {"is_active", "is_active_tab"})) continue;
      for (auto w : tab["windows"].get_array())
        if (flag(w, {"is_active", "is_active_window"})) return static_cast<long>(w["id"].get_int64().value_unsafe());
    }
  }
  return 0;
}

// A real kitty under its own X server with remote control on a socket of
// the test: window 1 runs stand-in a, a second tab stand-in b, and a third
// tab stand-in c whose environment names a socket that does not exist.
class KittyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveProgram("kitty")) GTEST_SKIP() << "needs kitty";
    server_ = std::make_unique<test::XServer>();
    if (!server_->ok()) GTEST_SKIP() << "needs Xvfb and openbox";
    display_.emplace("DISPLAY", server_->display());
    runtime_.emplace("XDG_RUNTIME_DIR", temp_.path());
    probe_ = std::make_unique<test::XProbe>(server_->display());
    standIn_ = test::writeClaudeStandIn(temp_.path());
    socket_ = "unix:" + (temp_ / "kitty.sock");
    kitty_ = std::make_unique<test::Child>(
        std::vector<std::string>{"kitty", "--config", "NONE", "-o", "allow_remote_control=socket-only",
                                 "--listen-on", socket_, standIn_, temp_ / "a"},
        env());
    a_ = standIn("a");
    ASSERT_GT(a_.pid, 0) << "kitty did not start the stand-in (OpenGL?)";
    ASSERT_TRUE(test::waitFor([&] { return (window_ = probe_->windowOfPid(kitty_->pid())) != 0; }));
    ASSERT_EQ(remote({"launch", "--type=tab", standIn_, temp_ / "b"}).status, 0);
    b_ = standIn("b");
    ASSERT_EQ(remote({"launch", "--type=tab", "env", "KITTY_LISTEN_ON=unix:" + (temp_ / "gone.sock"), standIn_,
                      temp_ / "c"}).status,
              0);
    c_ = standIn("c");
    ASSERT_GT(b_.pid, 0);
    ASSERT_GT(c_.pid, 0);
  }
  void TearDown() override {
    probe_.reset();
    kitty_.reset();
  }

  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", server_->display()}, {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"HOME", temp_.path()},
            {"XDG_CONFIG_HOME", temp_ / "config"}, {"XDG_CACHE_HOME", temp_ / "cache"},
            {"XDG_RUNTIME_DIR", temp_.path()}};
  }
  // The kitty program's own remote control, as an independent client.
  test::RunResult remote(std::vector<std::string> args) {
    args.insert(args.begin(), {"kitty", "@", "--to", socket_});
    return test::run(args, "", env());
  }
  ClaudeProcess standIn(const std::string& name) {
    ClaudeProcess p;
    if (!test::waitFor([&] { return test::exists(temp_ / (name + ".pid")); }, 30)) return p;
    p.pid = std::atoi(test::readFile(temp_ / (name + ".pid")).c_str());
    p.tty = test::trimmedLine(test::readFile(temp_ / (name + ".tty")));
    p.terminalPid = kitty_->pid();
    p.terminalName = "kitty";
    return p;
  }
  std::string typed(const std::string& name) { return test::readFile(temp_ / (name + ".typed")); }

  test::TempDir temp_;
  std::unique_ptr<test::XServer> server_;
  std::optional<ScopedEnv> display_, runtime_;
  std::unique_ptr<test::XProbe> probe_;
  std::unique_ptr<test::Child> kitty_;
  std::string standIn_, socket_;
  Window window_ = 0;
  ClaudeProcess a_, b_, c_;
};

TEST_F(KittyTest, TheDigitArrivesInTheSessionsWindowAndTheFocusStays) {
  // c's tab is in front: the answers for a and b go into their own
  // background windows without bringing them forward.
  const Window active = probe_->active();
  for (const auto& [p, name, option] : {std::tuple{a_, "a", 1}, std::tuple{b_, "b", 2}}) {
    // For b the panel's side has no display at all: the socket is enough.
    std::optional<ScopedEnv> noDisplay;
    if (option == 2) noDisplay.emplace("DISPLAY", std::nullopt);
    const TerminalEnv env = TerminalEnv::of(p.pid);
    ASSERT_TRUE(env.kittyListenOn && env.kittyWindowId) << name;
    EXPECT_EQ(AnswerInjector::route(test::sessionWith(p, std::nullopt)),
              (AnswerRoute{AnswerRoute::Kind::kitty, AnswerRoute::Reason::ok}))
        << name;
    EXPECT_EQ(AnswerInjector::answer(option, p), AnswerInjector::Outcome::typed) << name;
  }
  EXPECT_TRUE(test::waitFor([&] { return typed("a") == "1" && typed("b") == "2"; }))
      << typed("a") << "|" << typed("b");
  EXPECT_EQ(AnswerInjector::press(AnswerInjector::Keystroke::escape(), a_), AnswerInjector::Outcome::typed);
  EXPECT_TRUE(test::waitFor([&] { return typed("a") == "1\x1b"; })) << typed("a");
  EXPECT_EQ(typed("c"), "");
  EXPECT_EQ(probe_->active(), active);
  // kitty's own view: the third tab's window still has the focus.
  auto ls = Kitty::command(socket_, "ls", "");
  ASSERT_TRUE(ls.has_value());
  EXPECT_EQ(focusedWindow(*ls), std::atol(TerminalEnv::of(c_.pid).kittyWindowId->c_str()));
}

TEST_F(KittyTest, AWindowIdOfAnotherWindowIsNotFollowed) {
  TerminalEnv env = TerminalEnv::of(a_.pid);
  env.kittyWindowId = TerminalEnv::of(b_.pid).kittyWindowId;
  EXPECT_FALSE(Kitty::windowFor(a_, env).has_value());
  EXPECT_TRUE(Kitty::windowFor(b_, env).has_value());
}

TEST_F(KittyTest, AStaleSocketFallsThroughToTheWindowWhichShowsOtherSessions) {
  // c's socket is gone; what is left is kitty's X11 window, which holds
  // three sessions: it is raised, never typed into.
  EXPECT_FALSE(Kitty::windowFor(c_, TerminalEnv::of(c_.pid)).has_value());
  auto route = SessionRoute::find(c_);
  EXPECT_EQ(route.decision, (AnswerRoute{AnswerRoute::Kind::none, AnswerRoute::Reason::sharedWindow}));
  EXPECT_EQ(route.window, window_);
  EXPECT_EQ(AnswerInjector::answer(3, c_), AnswerInjector::Outcome::refused);
  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(c_, std::nullopt)));
  EXPECT_TRUE(test::waitFor([&] { return probe_->active() == window_; }));
  EXPECT_EQ(typed("a") + typed("b") + typed("c"), "");
}

TEST_F(KittyTest, AProcessOnATerminalOfItsOwnBelowTheWindowIsNotTypedThroughIt) {
  // A tab whose shell starts an xterm running d in the background and then
  // runs e itself: d inherits the tab's kitty variables and descends from its
  // child, yet the tab's keys reach e only.
  if (!test::haveProgram("xterm")) GTEST_SKIP() << "needs xterm";
  const std::string script = "xterm -e " + standIn_ + " " + (temp_ / "d") + " & exec " + standIn_ + " " + (temp_ / "e");
  ASSERT_EQ(remote({"launch", "--type=tab", "sh", "-c", script}).status, 0);
  const ClaudeProcess d = standIn("d"), e = standIn("e");
  ASSERT_GT(d.pid, 0);
  ASSERT_GT(e.pid, 0);
  const TerminalEnv env = TerminalEnv::of(d.pid);
  ASSERT_EQ(env.kittyWindowId, TerminalEnv::of(e.pid).kittyWindowId);
  EXPECT_FALSE(Kitty::windowFor(d, env).has_value());
  EXPECT_TRUE(Kitty::windowFor(e, env).has_value());
  EXPECT_NE(SessionRoute::find(d).decision.kind, AnswerRoute::Kind::kitty);
  EXPECT_EQ(AnswerInjector::route(test::sessionWith(e, std::nullopt)),
            (AnswerRoute{AnswerRoute::Kind::kitty, AnswerRoute::Reason::ok}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(typed("a") + typed("b") + typed("c") + typed("e"), "");
}

TEST_F(KittyTest, GnuScreenInsideAWindowIsNeverTypedThroughTheWindow) {
  if (!test::haveProgram("screen")) GTEST_SKIP() << "needs GNU screen";
  const std::string dir = temp_ / "screens";
  mkdir(dir.c_str(), 0700);
  struct Quit {
    std::string dir;
    ~Quit() { test::run({"screen", "-S", "k", "-X", "quit"}, "", {{"SCREENDIR", dir}, {"STY", ""}}); }
  } quit{dir};
  ASSERT_EQ(remote({"launch", "--type=tab", "env", "SCREENDIR=" + dir, "screen", "-c", "/dev/null", "-S", "k", standIn_,
                    temp_ / "s"})
                .status,
            0);
  const ClaudeProcess s = standIn("s");
  ASSERT_GT(s.pid, 0);
  TerminalEnv env;
  ASSERT_TRUE(test::waitFor([&] { return (env = TerminalEnv::of(s.pid)).screenSession.has_value(); }));
  ASSERT_TRUE(env.kittyWindowId.has_value());
  // screen itself refuses to type; the kitty window, whose tty is screen's
  // client's, must not take over, with screen's variables or without them.
  EXPECT_EQ(SessionRoute::find(s).decision,
            (AnswerRoute{AnswerRoute::Kind::screen, AnswerRoute::Reason::screenUnconfirmed}));
  EXPECT_FALSE(Kitty::windowFor(s, env).has_value());
  TerminalEnv withoutScreen = env;
  withoutScreen.screenSession.reset();
  EXPECT_FALSE(Kitty::windowFor(s, withoutScreen).has_value());
  EXPECT_EQ(AnswerInjector::answer(2, s), AnswerInjector::Outcome::refused);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(typed("a") + typed("b") + typed("c") + typed("s"), "");
}

TEST_F(KittyTest, JumpToTmuxInsideKittyFocusesTheWindowHoldingTheClient) {
  if (!test::haveProgram("tmux")) GTEST_SKIP() << "needs tmux";
  const std::string sock = temp_ / "tmux.sock";
  struct Server {
    std::string sock;
    ~Server() { test::run({"tmux", "-S", sock, "kill-server"}); }
  } server{sock};
  ASSERT_EQ(test::run({"tmux", "-S", sock, "-f", "/dev/null", "new-session", "-d", "-s", "s", "-x", "80", "-y", "24",
                       standIn_ + " " + (temp_ / "t")},
                      "", {{"TMUX", ""}})
                .status,
            0);
  ClaudeProcess t = standIn("t");
  ASSERT_GT(t.pid, 0);
  t.terminalPid = std::atoi(test::run({"tmux", "-S", sock, "display-message", "-p", "#{pid}"}).out.c_str());
  ASSERT_EQ(remote({"launch", "--type=tab", "env", "-u", "TMUX", "tmux", "-S", sock, "attach", "-t", "s"}).status, 0);
  ASSERT_TRUE(test::waitFor([&] { return !test::run({"tmux", "-S", sock, "list-clients"}).out.empty(); }));
  long clientWindow = 0;
  ASSERT_TRUE(test::waitFor([&] {
    auto ls = Kitty::command(socket_, "ls", "");
    return ls && (clientWindow = focusedWindow(*ls)) != 0;
  }));
  // Another tab in front, as the user left it.
  const long aWindow = std::atol(TerminalEnv::of(a_.pid).kittyWindowId->c_str());
  ASSERT_TRUE(Kitty::focus(Kitty::Window{socket_, aWindow}));
  ASSERT_TRUE(test::waitFor([&] {
    auto ls = Kitty::command(socket_, "ls", "");
    return ls && focusedWindow(*ls) == aWindow;
  }));

  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(t, std::nullopt)));
  EXPECT_TRUE(test::waitFor([&] {
    auto ls = Kitty::command(socket_, "ls", "");
    return ls && focusedWindow(*ls) == clientWindow;
  }));
  EXPECT_EQ(typed("a") + typed("t"), "");
}

TEST_F(KittyTest, JumpFocusesTheSessionsWindow) {
  EXPECT_TRUE(TerminalNavigator::jump(test::sessionWith(a_, std::nullopt)));
  const long aWindow = std::atol(TerminalEnv::of(a_.pid).kittyWindowId->c_str());
  EXPECT_TRUE(test::waitFor([&] {
    auto ls = Kitty::command(socket_, "ls", "");
    return ls && focusedWindow(*ls) == aWindow;
  }));
  EXPECT_EQ(typed("a"), "");
}

}  // namespace
}  // namespace qs
