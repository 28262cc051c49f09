// Cost of asking whether an answer can be typed (the question card asks it)
// and of finding a session's tmux pane, against a private tmux server.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/AnswerInjector.h"
#include "platform/TerminalNavigator.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/Subprocess.h"
#include "platform/linux/Tmux.h"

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
    ok = process.pid > 0 && process.tty;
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

}  // namespace

BENCHMARK_MAIN();
