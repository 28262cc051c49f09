// A jump through the real desktop to a terminal that never answers: the
// panel's event loop keeps running while the route is asked, and the
// fallbacks still follow in order once the navigator gives up.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTimer>

#include <cstdio>

#include "AppTestSupport.h"
#include "app/AppState.h"
#include "app/QtMainThread.h"
#include "platform/SoundPlayer.h"
#include "platform/linux/LinuxDesktop.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

using test::ScopedEnv;

// A Unix socket that accepts connections (the kernel queues them) and never
// reads or writes: a kitty whose remote control hangs.
class SilentSocket {
 public:
  explicit SilentSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0;
  }
  ~SilentSocket() {
    if (fd_ >= 0) close(fd_);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  bool ok() const { return ok_; }
  // Whether someone has connected (and is waiting to be accepted).
  bool asked() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  int fd_;
  bool ok_ = false;
};

TEST(SlowTerminalJump, TheEventLoopRunsWhileTheRouteIsAskedAndAMissIsSaid) {
  test::TempDir temp;
  // Only the kitty channel may be found, and nothing of the real desktop is reached.
  ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt),
      sway("SWAYSOCK", std::nullopt), i3("I3SOCK", std::nullopt), tmux("TMUX", std::nullopt),
      screen("STY", std::nullopt), konsole("KONSOLE_DBUS_SERVICE", std::nullopt), home("HOME", temp.path());
  const std::string opener = temp / "bin/xdg-open";
  test::writeFile(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (temp / "opened") + "\"\n");
  chmod(opener.c_str(), 0755);
  ScopedEnv path("PATH", temp.path() + "/bin:/usr/bin:/bin");

  SilentSocket kitty(temp / "kitty.sock");
  ASSERT_TRUE(kitty.ok());
  // The session's process names the silent socket; its terminal is another stand-in.
  test::Child terminal({"sleep", "60"});
  // Named claude, as a jump asks of the session's process.
  ASSERT_EQ(symlink("/bin/sleep", (temp / "claude").c_str()), 0);
  test::Child claude({temp / "claude", "60"},
                     {{"KITTY_LISTEN_ON", "unix:" + temp / "kitty.sock"}, {"KITTY_WINDOW_ID", "1"}});
  ASSERT_TRUE(terminal.running());
  ASSERT_TRUE(claude.running());
  // Its environment must be readable before the route is asked.
  ASSERT_TRUE(test::waitFor([&] {
    return test::readFile("/proc/" + std::to_string(claude.pid()) + "/environ").find("KITTY_LISTEN_ON") !=
           std::string::npos;
  }));

  installQtMainThreadDispatcher();
  LinuxDesktop desktop;
  SoundPlayer sounds(currentInstant, [](const std::string&, float) {});
  auto state = std::make_unique<AppState>(Settings{}, desktop, sounds);
  SessionInfo session;
  session.id = session.sessionId = "5d1f6a0e-0000-4000-8000-000000000003";
  session.cwd = temp.path();
  ClaudeProcess process;
  process.pid = claude.pid();
  process.terminalPid = terminal.pid();
  session.process = process;

  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(20);

  std::vector<std::string> notices;
  QObject::connect(state.get(), &AppState::notice, [&](const std::string& text) { notices.push_back(text); });
  state->jump(session);
  // jump returned with the navigator still waiting on the socket.
  EXPECT_TRUE(notices.empty());
  ASSERT_TRUE(test::waitUntil([&] { return kitty.asked(); }, 5000));
  const int ticksWhenAsked = ticks;
  ASSERT_TRUE(test::waitUntil([&] { return !notices.empty(); }, 15000));
  // The route query timed out after seconds; the timer fired all along.
  EXPECT_GE(ticks - ticksWhenAsked, 10);
  // Not found is said; no other window (the folder, another terminal) is opened instead.
  EXPECT_NE(notices[0].find("was not found"), std::string::npos);
  EXPECT_FALSE(test::exists(temp / "opened"));
}

TEST(SlowTerminalJump, AStateGoneBeforeTheNavigatorReportsRunsNoFallback) {
  test::TempDir temp;
  ScopedEnv display("DISPLAY", std::nullopt), sway("SWAYSOCK", std::nullopt), i3("I3SOCK", std::nullopt),
      home("HOME", temp.path());
  const std::string opener = temp / "bin/xdg-open";
  test::writeFile(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (temp / "opened") + "\"\n");
  chmod(opener.c_str(), 0755);
  ScopedEnv path("PATH", temp.path() + "/bin:/usr/bin:/bin");

  SilentSocket kitty(temp / "kitty.sock");
  ASSERT_TRUE(kitty.ok());
  test::Child terminal({"sleep", "60"});
  // Named claude, as a jump asks of the session's process.
  ASSERT_EQ(symlink("/bin/sleep", (temp / "claude").c_str()), 0);
  test::Child claude({temp / "claude", "60"},
                     {{"KITTY_LISTEN_ON", "unix:" + temp / "kitty.sock"}, {"KITTY_WINDOW_ID", "1"}});
  ASSERT_TRUE(test::waitFor([&] {
    return test::readFile("/proc/" + std::to_string(claude.pid()) + "/environ").find("KITTY_LISTEN_ON") !=
           std::string::npos;
  }));

  installQtMainThreadDispatcher();
  LinuxDesktop desktop;
  SoundPlayer sounds(currentInstant, [](const std::string&, float) {});
  auto state = std::make_unique<AppState>(Settings{}, desktop, sounds);
  SessionInfo session;
  session.id = session.sessionId = "5d1f6a0e-0000-4000-8000-000000000004";
  session.cwd = temp.path();
  ClaudeProcess process;
  process.pid = claude.pid();
  process.terminalPid = terminal.pid();
  session.process = process;

  state->jump(session);
  ASSERT_TRUE(test::waitUntil([&] { return kitty.asked(); }, 5000));
  state.reset();
  // A second jump through the same worker reports after the first: once it
  // has, the first one's result has been delivered to nobody.
  bool laterReported = false;
  desktop.jumpToTerminal(SessionInfo{}, [&](bool) { laterReported = true; });
  ASSERT_TRUE(test::waitUntil([&] { return laterReported; }, 15000));
  test::spin(100);
  EXPECT_FALSE(test::exists(temp / "opened"));
}

}  // namespace
}  // namespace qs
