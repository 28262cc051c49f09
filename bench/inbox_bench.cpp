// The permission inbox: one read per 2-second scan, and the hook that
// Claude Code waits on for every notification.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/NotificationWatcher.h"
#include "hook/HookNotify.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Scratch {
  std::string dir;
  Scratch() {
    char tmpl[] = "/tmp/quillstone-bench-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_Pending(benchmark::State& state) {
  Scratch scratch;
  std::string inbox = scratch.dir + "/inbox";
  fs::create_directories(inbox);
  for (int i = 0; i < state.range(0); ++i) {
    std::ofstream(inbox + "/s" + std::to_string(i) + ".json")
        << R"({"session_id":"2f1c8e0a-0000-4000-8000-)" << i
        << R"(","message":"Claude needs your permission to use Bash"})";
    std::ofstream(inbox + "/other" + std::to_string(i) + ".txt") << "x";
  }
  qs::Instant now = qs::currentInstant() + 1;
  for (auto _ : state) benchmark::DoNotOptimize(qs::NotificationWatcher::pending(now, inbox));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Pending)->Arg(0)->Arg(4)->Arg(32)->Arg(256);

// A permission request whose tool input has `keys` keys, most with a long value:
// the inbox text must cut them, and with enough keys leave the input out.
std::string requestWithKeys(int keys) {
  std::string event = R"({"session_id":"2f1c8e0a","hook_event_name":"PermissionRequest","tool_name":"Edit",)"
                      R"("tool_input":{)";
  for (int i = 0; i < keys; ++i) {
    if (i) event += ',';
    event += "\"k" + std::to_string(i) + "\":\"" + std::string(i % 3 ? 2 : 40, 'v') + "\\n\"";
  }
  return event + "}}";
}

// The inbox text of a permission request whose tool input has that many
// keys: its strings cut to fit the inbox limit, or the input left out.
void BM_InboxText(benchmark::State& state) {
  const auto request = qs::HookNotify::permissionRequest(requestWithKeys(static_cast<int>(state.range(0))));
  if (!request) {
    state.SkipWithError("no request");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(qs::HookNotify::inboxText(*request));
}
BENCHMARK(BM_InboxText)->Arg(3000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

std::string hookBinary() {
  if (const char* p = std::getenv("QUILLSTONE_HOOK_BIN"); p && *p) return p;
  // bench/<name> sits one level below the hook in the build tree.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quillstone-hook";
}


// Wall time of one `notify` as Claude Code sees it: start, event on stdin,
// exit. The argument is the number of keys of a permission request's tool
// input (0: a plain permission notification).
void BM_HookNotify(benchmark::State& state) {
  Scratch scratch;
  std::string bin = hookBinary(), notify = "notify", inbox = scratch.dir + "/inbox";
  std::string event = R"({"session_id":"2f1c8e0a","transcript_path":"/x.jsonl","cwd":"/x",)"
                      R"("hook_event_name":"Notification","message":"Claude needs your permission to use Bash",)"
                      R"("notification_type":"permission_prompt"})";
  if (state.range(0) > 0) event = requestWithKeys(static_cast<int>(state.range(0)));
  char* argv[] = {bin.data(), notify.data(), inbox.data(), nullptr};
  for (auto _ : state) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) break;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    if (rc != 0) {
      close(in[1]);
      state.SkipWithError("cannot start quillstone-hook");
      break;
    }
    for (std::size_t done = 0; done < event.size();) {
      ssize_t written = write(in[1], event.data() + done, event.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  if (!fs::exists(inbox + "/2f1c8e0a.json")) state.SkipWithError("the hook wrote no request");
}
BENCHMARK(BM_HookNotify)->Arg(0)->Arg(3000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
