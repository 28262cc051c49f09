// From a click on a permission card to the decision on the hook's standard
// output, where Claude Code reads it: the real quillstone-hook started as
// Claude Code starts it, the real HookChannel and AppState. Target: 20 ms or
// less at the 95th percentile. Also the hook's start-to-exit time with a
// PermissionRequest while an idle panel listens (it must take the request
// at once), the part of a request Claude Code waits through before its dialog.
// A small program rather than Google Benchmark: each trial is one wait.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/HookChannel.h"
#include "core/Paths.h"
#include "platform/SoundPlayer.h"
#include "support/FakeDesktop.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string hookBinary() {
  if (const char* p = std::getenv("QUILLSTONE_HOOK_BIN"); p && *p) return p;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quillstone-hook";
}

struct Hook {
  pid_t pid = -1;
  int out = -1;
};

// Starts `quillstone-hook notify` with the event on its standard input and its
// standard output on a pipe of ours.
Hook startHook(const std::string& bin, const std::string& inbox, const std::string& event) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string notify = "notify", dir = inbox;
  char* argv[] = {const_cast<char*>(bin.c_str()), notify.data(), dir.data(), nullptr};
  Hook hook;
  if (posix_spawn(&hook.pid, bin.c_str(), &fa, nullptr, argv, environ) != 0) hook.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (write(in[1], event.data(), event.size()) < 0) hook.pid = -1;
  close(in[1]);
  hook.out = out[0];
  return hook;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  std::printf("%-40s n=%zu  median %.2f ms  p95 %.2f ms  max %.2f ms\n", what, ms.size(), at(0.5), at(0.95),
              ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  char tmpl[] = "/tmp/quillstone-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  unsetenv("QUILLSTONE_ANSWER_SOCKET");
  fs::create_directories(root + "/run");
  chmod((root + "/run").c_str(), 0700);
  QCoreApplication app(argc, argv);
  const std::string bin = hookBinary(), inbox = root + "/inbox";
  const std::string event =
      R"({"hook_event_name":"PermissionRequest","session_id":"2f1c8e0a","transcript_path":"/x.jsonl","cwd":"/x",)"
      R"("tool_name":"Bash","tool_input":{"command":"rm -rf build"},"permission_suggestions":[]})";

  // Without a panel: the inbox file, and at once back to Claude Code.
  std::vector<double> alone;
  for (int i = 0; i < trials; ++i) {
    QElapsedTimer t;
    t.start();
    Hook hook = startHook(bin, inbox, event);
    int status = 0;
    waitpid(hook.pid, &status, 0);
    alone.push_back(t.nsecsElapsed() / 1e6);
    close(hook.out);
  }
  if (!fs::exists(inbox + "/2f1c8e0a.json")) std::fprintf(stderr, "the hook left no inbox file\n");
  report("hook with no panel, start to exit", alone);

  {
    qs::Settings settings;
    settings.soundsEnabled = false;
    qs::test::FakeDesktop desktop;
    qs::SoundPlayer sounds(qs::currentInstant, [](const std::string&, float) {});
    qs::AppState state(settings, desktop, sounds);
    qs::HookChannel channel;
    std::string error;
    if (!channel.listen(qs::Paths::answerSocketPath(), error)) {
      std::fprintf(stderr, "cannot listen: %s\n", error.c_str());
      return 1;
    }
    state.setHookChannel(&channel);
    std::vector<double> taken, decided;
    for (int i = 0; i < trials; ++i) {
      QElapsedTimer started;
      started.start();
      Hook hook = startHook(bin, inbox, event);
      while (state.permissionRequests().empty() || !state.permissionRequests().back().answerable())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      taken.push_back(started.nsecsElapsed() / 1e6);
      const qs::PermissionRequest request = state.permissionRequests().back();
      // The click: from the card's call to the byte the hook prints.
      QElapsedTimer click;
      click.start();
      state.respond(request, qs::AppState::Verdict::deny);
      pollfd p{hook.out, POLLIN, 0};
      poll(&p, 1, 5000);
      decided.push_back(click.nsecsElapsed() / 1e6);
      char buf[4096];
      while (read(hook.out, buf, sizeof buf) > 0) {
      }
      close(hook.out);
      int status = 0;
      waitpid(hook.pid, &status, 0);
      state.dismissPermission(request);
    }
    report("hook start to request shown", taken);
    report("click to decision on the hook's stdout", decided);
  }
  fs::remove_all(root);
  return 0;
}
