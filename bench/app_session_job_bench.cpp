// One session job of the refresh engine with 8 sessions and nothing changing:
// the scanner's cache hits, the /proc process table, the session records,
// matching, the terminal filter and the inbox. Target: at most 3 ms of CPU per job.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/RefreshEngine.h"
#include "core/ProcStat.h"
#include "platform/SessionRecords.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string home;
  qs::Settings settings;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "quillstone-bench-XXXXXX").string();
    home = mkdtemp(tmpl.data());
    // The inbox lives under the configuration directory; keep it empty and present.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    fs::create_directories(home + "/config/quillstone/notifications");
    settings.claudeRoot = home + "/projects";
    settings.terminals = {"tmux", "xterm"};  // the filter runs too
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < 8; ++i) {
      const std::string dir = settings.claudeRoot + "/-home-dev-project" + std::to_string(i);
      fs::create_directories(dir);
      const std::string path = dir + "/session-" + std::to_string(i) + ".jsonl";
      std::ofstream f(path, std::ios::binary);
      f << transcript(i);
      f.close();
      // Spread over the last 21 minutes so statuses differ; nothing changes afterwards.
      const double mtime = now - 60.0 * i * 3;
      timespec ts[2];
      ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(mtime);
      ts[0].tv_nsec = ts[1].tv_nsec = 0;
      utimensat(AT_FDCWD, path.c_str(), ts, 0);
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  static std::string transcript(int n) {
    const std::string sid = "7b1c2d3e-0000-4000-8000-00000000000" + std::to_string(n);
    const std::string cwd = "/home/dev/project" + std::to_string(n);
    std::string out;
    for (int i = 0; i < 400; ++i) {
      char ts[40];
      std::snprintf(ts, sizeof ts, "2025-11-29T10:%02d:%02d.000Z", i / 60 % 60, i % 60);
      out += R"({"type":"user","isSidechain":false,"cwd":")" + cwd + R"(","sessionId":")" + sid +
             R"(","timestamp":")" + ts + R"(","message":{"role":"user","content":"Step )" + std::to_string(i) +
             R"(: run the tests and fix what fails"}})" "\n";
      out += R"({"type":"assistant","isSidechain":false,"sessionId":")" + sid + R"(","timestamp":")" + ts +
             R"(","message":{"id":"msg_)" + std::to_string(n * 1000 + i) +
             R"(","model":"claude-opus-4-5","role":"assistant","content":[{"type":"tool_use","id":"tu)" +
             std::to_string(i) + R"(","name":"Bash","input":{"command":"ninja -C build test"}}],)"
             R"("usage":{"input_tokens":12,"output_tokens":340,"cache_read_input_tokens":20000}}})" "\n";
    }
    return out;
  }
};

void BM_SessionJobNothingChanged(benchmark::State& state) {
  static Fixture fixture;
  const auto jobs = qs::RefreshEngine::defaultJobs();
  const double now = jobs.clock();
  auto first = qs::RefreshEngine::runSessionJob(jobs, fixture.settings, now);  // fills the cache
  if (first.sessions.size() != 8) state.SkipWithError("expected 8 sessions");
  for (auto _ : state) {
    auto result = qs::RefreshEngine::runSessionJob(jobs, fixture.settings, jobs.clock());
    benchmark::DoNotOptimize(result);
  }
  state.counters["sessions"] = static_cast<double>(first.sessions.size());
}
BENCHMARK(BM_SessionJobNothingChanged)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The parts, to see where the job's time goes.
void BM_PartSessionScan(benchmark::State& state) {
  static Fixture fixture;
  const auto jobs = qs::RefreshEngine::defaultJobs();
  jobs.scanSessions(fixture.settings, jobs.clock(), qs::SessionScanner::Changes());
  for (auto _ : state) benchmark::DoNotOptimize(jobs.scanSessions(fixture.settings, jobs.clock(), qs::SessionScanner::Changes()));
}
BENCHMARK(BM_PartSessionScan)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_PartProcessScan(benchmark::State& state) {
  const auto jobs = qs::RefreshEngine::defaultJobs();
  for (auto _ : state) benchmark::DoNotOptimize(jobs.scanProcesses());
}
BENCHMARK(BM_PartProcessScan)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_PartInbox(benchmark::State& state) {
  static Fixture fixture;
  const auto jobs = qs::RefreshEngine::defaultJobs();
  for (auto _ : state) benchmark::DoNotOptimize(jobs.pendingPermissions(jobs.clock()));
}
BENCHMARK(BM_PartInbox)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// Eight records of live processes (children that wait), as with eight
// sessions started under the SessionStart hook: nothing is deleted, each
// record is checked against its process's start time.
void BM_PartSessionRecords(benchmark::State& state) {
  static Fixture fixture;
  const std::string dir = fixture.home + "/config/quillstone/sessions";
  fs::create_directories(dir);
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      pause();
      _exit(0);
    }
    if (pid < 0) break;
    children.push_back(pid);
    auto stat = qs::ProcStat::read(pid);
    std::ofstream(dir + "/" + std::to_string(pid) + ".json")
        << R"({"session_id":"s)" << i << R"(","transcript_path":"/p/s)" << i << R"(.jsonl","cwd":"/w","pid":)" << pid
        << R"(,"start_time":)" << (stat ? stat->startTime : 0) << R"(,"source":"startup"})";
  }
  std::size_t found = 0;
  for (auto _ : state) {
    auto records = qs::SessionRecords::read();
    found = records.size();
    benchmark::DoNotOptimize(records);
  }
  for (pid_t pid : children) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  fs::remove_all(dir);
  if (found != 8) state.SkipWithError("expected 8 live records");
}
BENCHMARK(BM_PartSessionRecords)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
