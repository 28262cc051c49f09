// The process table read from /proc against the same table from /bin/ps, on a
// machine with a couple of hundred processes (sleeping children fill it up).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessTable.h"

extern char** environ;

namespace {

using namespace qs::ProcessScanner;

// The table is filled up to about this many processes, whatever already runs.
constexpr std::size_t kTarget = 200;
constexpr int kClaudes = 2;

std::vector<pid_t> children;
std::string sandbox;

pid_t spawn(const std::string& program, const std::string& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  char arg1[] = "600";
  std::string arg0 = program;
  char* argv[] = {arg0.data(), arg1, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void setUp() {
  char tmpl[] = "/tmp/quillstone-bench-XXXXXX";
  sandbox = mkdtemp(tmpl);
  std::filesystem::create_symlink("/bin/sleep", sandbox + "/claude");
  std::size_t running = qs::ProcessTable::read().size();
  std::size_t sleepers = running + kClaudes < kTarget ? kTarget - running - kClaudes : 0;
  for (std::size_t i = 0; i < sleepers; ++i) children.push_back(spawn("/bin/sleep", sandbox));
  for (int i = 0; i < kClaudes; ++i) children.push_back(spawn(sandbox + "/claude", sandbox));
  // A repeated scan reads young processes every time (they may still exec);
  // the table it is measured on is one of settled processes, as a desktop's is.
  std::this_thread::sleep_for(std::chrono::seconds(6));
}

void tearDown() {
  for (pid_t pid : children)
    if (pid > 0) kill(pid, SIGKILL);
  for (pid_t pid : children)
    if (pid > 0) waitpid(pid, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(sandbox, ec);
}

std::optional<std::string> cwdOf(std::int32_t pid) {
  char link[32], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/%d/cwd", pid);
  ssize_t n = readlink(link, target, sizeof target);
  if (n <= 0) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(n));
}

void BM_ReadTableProc(benchmark::State& state) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto table = qs::ProcessTable::read();
    rows = table.size();
    benchmark::DoNotOptimize(table);
  }
  state.counters["processes"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReadTableProc)->Unit(benchmark::kMicrosecond);

// The kernel's share: list /proc and read every stat file, nothing parsed.
void BM_ProcFilesOnly(benchmark::State& state) {
  std::size_t files = 0;
  char buffer[2048], path[32];
  for (auto _ : state) {
    files = 0;
    int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fdopendir(dup(procFd));
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      std::snprintf(path, sizeof path, "%.20s/stat", entry->d_name);
      int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      fstat(fd, &st);
      benchmark::DoNotOptimize(read(fd, buffer, sizeof buffer));
      close(fd);
      ++files;
    }
    closedir(dir);
    close(procFd);
  }
  state.counters["processes"] = static_cast<double>(files);
}
BENCHMARK(BM_ProcFilesOnly)->Unit(benchmark::kMicrosecond);

// A repeated scan, as the panel's: only claude rows, young processes and
// (once a minute) everything are read.
void BM_ScanProcWarm(benchmark::State& state) {
  std::size_t found = 0;
  qs::ProcessTable::scan();
  for (auto _ : state) {
    auto list = qs::ProcessTable::scan();
    found = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["processes"] = static_cast<double>(qs::ProcessTable::read().size());
  state.counters["claude"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanProcWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The first scan of a run, as a one-shot report's: every process read once.
void BM_ScanProcCold(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    auto list = qs::ProcessTable::scanFresh();
    found = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["processes"] = static_cast<double>(qs::ProcessTable::read().size());
  state.counters["claude"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanProcCold)->Unit(benchmark::kMicrosecond)->UseRealTime();

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ps as a child: wall time (the child's CPU is not ours, so the CPU column
// would leave it out; it is reported as childCpu per run).
void BM_RunPs(benchmark::State& state) {
  std::size_t rows = 0;
  const double before = childCpuSeconds();
  for (auto _ : state) {
    auto table = qs::ProcessTable::runPs();
    rows = table.size();
    benchmark::DoNotOptimize(table);
  }
  state.counters["processes"] = static_cast<double>(rows);
  state.counters["childCpu_us"] =
      (childCpuSeconds() - before) * 1e6 / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(BM_RunPs)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What a ps-based scan costs: the ps child plus the same building step.
void BM_ScanViaPs(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    auto list = buildProcesses(qs::ProcessTable::runPs(), static_cast<std::uint32_t>(getuid()), cwdOf, {});
    found = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["claude"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanViaPs)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setUp();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tearDown();
  return 0;
}
