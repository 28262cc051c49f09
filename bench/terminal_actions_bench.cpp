// Cost of asking whether an answer can be typed (the question card asks it),
// of finding a session's route (from its environment, or today's tmux
// search by tty), against a private tmux server; a click to the byte in
// tmux; and under a private sway the time from the focus check to the key.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/AnswerInjector.h"
#include "platform/TerminalNavigator.h"
#include "platform/linux/I3Ipc.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/SessionRoute.h"
#include "platform/linux/TerminalEnv.h"
#include "platform/linux/Subprocess.h"
#include "platform/linux/Tmux.h"
#include "platform/linux/VirtualKeyboard.h"

namespace {

struct TmuxServer {
  std::string dir, socket;
  qs::ClaudeProcess process;
  bool ok = false;
  TmuxServer() {
    char tmpl[] = "/tmp/quillstone-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    socket = dir + "/sock";
    auto started = qs::Subprocess::capture(
        {"tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-s", "b", "sleep 600"});
    if (!started || started->status != 0) return;
    auto pid = qs::Subprocess::capture({"tmux", "-S", socket, "display-message", "-p", "#{pane_pid}"});
    if (!pid) return;
    process.pid = std::atoi(pid->out.c_str());
    process.tty = qs::ProcInfo::controllingTty(process.pid);
    auto server = qs::Subprocess::capture({"tmux", "-S", socket, "display-message", "-p", "#{pid}"});
    if (server) process.terminalPid = std::atoi(server->out.c_str());
    ok = process.pid > 0 && process.tty && process.terminalPid;
  }
  ~TmuxServer() {
    if (!socket.empty()) qs::Subprocess::capture({"tmux", "-S", socket, "kill-server"});
    if (!dir.empty()) {
      unlink(socket.c_str());
      rmdir(dir.c_str());
    }
  }
};

TmuxServer& server() {
  static TmuxServer s;
  return s;
}

void BM_TmuxPaneLookup(benchmark::State& state) {
  if (!server().ok) {
    state.SkipWithError("tmux unavailable");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(qs::Tmux::paneFor(server().process));
}
BENCHMARK(BM_TmuxPaneLookup)->Unit(benchmark::kMillisecond);

// The search without the environment: the server's socket from /proc/net/unix,
// then list-panes, as before the environment was read.
void BM_TmuxPaneSearchByTty(benchmark::State& state) {
  if (!server().ok) {
    state.SkipWithError("tmux unavailable");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(qs::Tmux::paneFor(server().process, qs::TerminalEnv{}));
}
BENCHMARK(BM_TmuxPaneSearchByTty)->Unit(benchmark::kMillisecond);

// Reading and parsing a process's environment: what names its terminal.
void BM_TerminalEnvironmentOfProcess(benchmark::State& state) {
  if (!server().ok) {
    state.SkipWithError("tmux unavailable");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(qs::TerminalEnv::of(server().process.pid));
}
BENCHMARK(BM_TerminalEnvironmentOfProcess)->Unit(benchmark::kMicrosecond);

// The whole route of a tmux session from its environment, confirmed by one
// display-message of the pane.
void BM_SessionRouteTmuxFromEnvironment(benchmark::State& state) {
  if (!server().ok) {
    state.SkipWithError("tmux unavailable");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(qs::SessionRoute::find(server().process));
}
BENCHMARK(BM_SessionRouteTmuxFromEnvironment)->Unit(benchmark::kMillisecond);

// A detached GNU screen session with one window: the route from STY and
// WINDOW, confirmed by the server's terminals and one `-Q number`.
struct ScreenSession {
  std::string dir;
  qs::ClaudeProcess process;
  bool ok = false;
  ScreenSession() {
    char tmpl[] = "/tmp/quillstone-bench-screen-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    setenv("SCREENDIR", dir.c_str(), 1);
    chmod(dir.c_str(), 0700);
    const std::string pidFile = dir + "/pid";
    auto started = qs::Subprocess::capture(
        {"screen", "-dmS", "qsbench", "sh", "-c", "echo $$ > \"$0\" && exec sleep 600", pidFile});
    if (!started || started->status != 0) return;
    for (int i = 0; i < 100 && !ok; ++i) {
      usleep(20000);
      std::ifstream in(pidFile);
      if (!(in >> process.pid) || process.pid <= 0) continue;
      process.tty = qs::ProcInfo::controllingTty(process.pid);
      auto env = qs::TerminalEnv::of(process.pid);
      if (env.screenSession) process.terminalPid = std::atoi(env.screenSession->c_str());
      ok = process.tty && process.terminalPid;
    }
  }
  ~ScreenSession() {
    if (dir.empty()) return;
    qs::Subprocess::capture({"screen", "-S", "qsbench", "-X", "quit"});
    unlink((dir + "/pid").c_str());
    // The server removes its socket a moment after the quit.
    for (int i = 0; i < 100 && rmdir(dir.c_str()) != 0; ++i) usleep(20000);
  }
};

void BM_SessionRouteScreenFromEnvironment(benchmark::State& state) {
  if (!qs::Subprocess::capture({"screen", "-v"})) {
    state.SkipWithError("screen unavailable");
    return;
  }
  ScreenSession session;
  if (!session.ok) {
    state.SkipWithError("screen session did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(qs::SessionRoute::find(session.process));
}
BENCHMARK(BM_SessionRouteScreenFromEnvironment)->Unit(benchmark::kMillisecond);

// What the question card pays on the main thread once the decision is known.
void BM_AnswerRouteCached(benchmark::State& state) {
  if (!server().ok) {
    state.SkipWithError("tmux unavailable");
    return;
  }
  qs::LinuxDesktop desktop;
  qs::SessionInfo session;
  session.process = server().process;
  while (!desktop.answerRoute(session).settled()) usleep(1000);
  for (auto _ : state) benchmark::DoNotOptimize(desktop.answerRoute(session));
}
BENCHMARK(BM_AnswerRouteCached)->Unit(benchmark::kMicrosecond);

void BM_CanTypeAnswerTmux(benchmark::State& state) {
  if (!server().ok) {
    state.SkipWithError("tmux unavailable");
    return;
  }
  qs::SessionInfo session;
  session.process = server().process;
  for (auto _ : state) benchmark::DoNotOptimize(qs::AnswerInjector::canTypeAnswer(session));
}
BENCHMARK(BM_CanTypeAnswerTmux)->Unit(benchmark::kMillisecond);

// A process outside tmux, with no display: the ancestor walk through /proc only.
void BM_CanTypeAnswerNoRoute(benchmark::State& state) {
  unsetenv("DISPLAY");
  qs::SessionInfo session;
  qs::ClaudeProcess p;
  p.pid = getpid();
  p.terminalPid = getppid();
  session.process = p;
  for (auto _ : state) benchmark::DoNotOptimize(qs::AnswerInjector::canTypeAnswer(session));
}
BENCHMARK(BM_CanTypeAnswerNoRoute)->Unit(benchmark::kMicrosecond);

// A click to the byte in the session's tty: the answer finds the route again
// (process check, tmux pane with its modes), sends the digit, and the pane's
// reader has it. The reader is a script named claude, as the real process is.
struct TmuxReader {
  std::string dir, socket, typed;
  qs::ClaudeProcess process;
  bool ok = false;
  TmuxReader() {
    char tmpl[] = "/tmp/quillstone-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    socket = dir + "/sock";
    typed = dir + "/typed";
    const std::string script = dir + "/claude";
    std::ofstream(script) << "#!/bin/sh\nstty raw -echo\necho $$ > " << dir << "/pid\ncat > " << typed << "\n";
    chmod(script.c_str(), 0700);
    auto started = qs::Subprocess::capture({"tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-s", "r", script});
    if (!started || started->status != 0) return;
    for (int i = 0; i < 200 && process.pid <= 0; ++i) {
      usleep(10000);
      std::ifstream(dir + "/pid") >> process.pid;
    }
    process.tty = qs::ProcInfo::controllingTty(process.pid);
    process.startTime = qs::ProcInfo::startTime(process.pid);
    auto server = qs::Subprocess::capture({"tmux", "-S", socket, "display-message", "-p", "#{pid}"});
    if (server) process.terminalPid = std::atoi(server->out.c_str());
    ok = process.pid > 0 && process.tty && process.terminalPid;
  }
  ~TmuxReader() {
    if (!socket.empty()) qs::Subprocess::capture({"tmux", "-S", socket, "kill-server"});
    for (const std::string& f : {socket, typed, dir + "/pid", dir + "/claude"}) unlink(f.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

void BM_AnswerTmuxClickToByte(benchmark::State& state) {
  TmuxReader reader;
  if (!reader.ok) {
    state.SkipWithError("tmux unavailable");
    return;
  }
  long long expected = 0;
  for (auto _ : state) {
    if (qs::AnswerInjector::answer(1, reader.process) != qs::AnswerInjector::Outcome::typed) {
      state.SkipWithError("not typed");
      return;
    }
    ++expected;
    struct stat st {};
    while (stat(reader.typed.c_str(), &st) != 0 || st.st_size < expected) usleep(100);
  }
}
BENCHMARK(BM_AnswerTmuxClickToByte)->Unit(benchmark::kMillisecond);

// Under sway: from the tree's answer that the window holds the focus to the
// key read by the compositor, on the keyboard made before the check. Runs
// only in a sway where no window has the focus (a private headless one), so
// that the keys reach nobody.
void BM_SwayCheckToKey(benchmark::State& state) {
  auto ipc = qs::I3Ipc::connect();
  if (!ipc || ipc->flavour() != qs::I3Ipc::Flavour::sway) {
    state.SkipWithError("needs SWAYSOCK and WAYLAND_DISPLAY of a sway");
    return;
  }
  if (ipc->focusedWindow()) {
    state.SkipWithError("a window of this sway has the focus");
    return;
  }
  auto keyboard = qs::VirtualKeyboard::connect();
  if (!keyboard) {
    state.SkipWithError("no virtual keyboard");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    benchmark::DoNotOptimize(ipc->focusedWindow());
    state.ResumeTiming();
    benchmark::DoNotOptimize(keyboard->typeDigit(1));
  }
}
BENCHMARK(BM_SwayCheckToKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
