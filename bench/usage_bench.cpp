// The local usage calculator over generated transcript trees.
//
// Corpora are made by make_usage_corpus (beside this program) on first use and
// kept in $QUILLSTONE_USAGE_CORPUS, else in usage-corpus/ beside this program:
//   large: ~1 GiB in 300 files (cold computation, memory)
//   many:  2,000 files holding ~100,000 messages (warm computation)
// Their timestamps are relative to the instant in generated-at, which is used
// as `now`, so a kept corpus stays valid.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/UsageCalculator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Corpus {
  std::string root;  // the projects directory
  qs::Instant now = 0;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
};

std::string selfDirectory() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

std::string corpusBase() {
  if (const char* env = std::getenv("QUILLSTONE_USAGE_CORPUS"); env && *env) return env;
  return selfDirectory() + "/usage-corpus";
}

bool generate(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {selfDirectory() + "/make_usage_corpus", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const Corpus& corpus(const std::string& name, const std::vector<std::string>& args) {
  static std::map<std::string, Corpus> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  Corpus c;
  const std::string dir = corpusBase() + "/" + name;
  if (!fs::exists(dir + "/generated-at")) {
    fs::remove_all(dir);
    if (!generate(dir, args)) {
      std::fprintf(stderr, "could not generate %s\n", dir.c_str());
      std::exit(1);
    }
  }
  std::ifstream(dir + "/generated-at") >> c.now;
  c.root = dir + "/projects";
  for (const auto& e : fs::recursive_directory_iterator(c.root))
    if (e.is_regular_file()) {
      c.bytes += e.file_size();
      ++c.files;
    }
  return made.emplace(name, c).first->second;
}

const Corpus& large() { return corpus("large", {"--bytes", "1073741824", "--files", "300"}); }
const Corpus& many() {
  return corpus("many", {"--bytes", "300000000", "--files", "2000", "--assistant-share", "0.9", "--seed", "11"});
}

qs::Settings settingsFor(const Corpus& c) {
  qs::Settings s;
  s.claudeRoot = c.root;
  return s;
}

std::size_t samplesOf(const qs::UsageCalculator& calc) { return calc.messageCount(); }

// Resident set figures of this process in KiB, from /proc/self/status.
long statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}
// Resets VmHWM to the current resident size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

int measureMemory(const std::string& root, qs::Instant now);

// threads 0: one per core allowed; 1: the one-core figure to set beside the read floor.
void BM_ColdCompute(benchmark::State& state) {
  const Corpus& c = large();
  const qs::Settings settings = settingsFor(c);
  std::size_t samples = 0;
  qs::UsageCalculator::Options options;
  options.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    qs::UsageCalculator calc(options);
    benchmark::DoNotOptimize(calc.compute(settings, c.now));
    samples = samplesOf(calc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.counters["files"] = static_cast<double>(c.files);
  state.counters["MiB"] = static_cast<double>(c.bytes) / 1048576.0;
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_ColdCompute)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// A start from the cache of an unchanged tree, as a one-shot report's: the
// cache read and checked, every file matched by its times, nothing parsed.
void BM_StartFromCache(benchmark::State& state) {
  const Corpus& c = large();
  const qs::Settings settings = settingsFor(c);
  const std::string cache = corpusBase() + "/bench-usage.cache";
  qs::UsageCalculator::Options options;
  options.cachePath = cache;
  fs::remove(cache);
  qs::UsageCalculator(options).compute(settings, c.now);
  std::size_t samples = 0;
  for (auto _ : state) {
    qs::UsageCalculator calc(options);
    benchmark::DoNotOptimize(calc.compute(settings, c.now));
    if (!calc.startedFromCache()) state.SkipWithError("the cache was not used");
    samples = samplesOf(calc);
  }
  state.counters["cacheMiB"] = static_cast<double>(fs::file_size(cache)) / 1048576.0;
  state.counters["samples"] = static_cast<double>(samples);
  fs::remove(cache);
}
BENCHMARK(BM_StartFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for a cold computation: the same bytes read in chunks of the same
// size and searched for line feeds, nothing parsed.
void BM_PlainReadScan(benchmark::State& state) {
  const Corpus& c = large();
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(c.root))
    if (e.is_regular_file()) paths.push_back(e.path().string());
  std::vector<char> buffer(qs::UsageCalculator::kReadChunk);
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (const auto& path : paths) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
        const char* p = buffer.data();
        const char* end = p + n;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
          ++lines;
          ++p;
        }
      }
      close(fd);
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_PlainReadScan)->Unit(benchmark::kMillisecond)->MinTime(3);

// The floor of any computation that reads with read(2): the same bytes in
// chunks of the same size, not looked at. Its time is nearly all the kernel
// copying from the page cache.
void BM_PlainRead(benchmark::State& state) {
  const Corpus& c = large();
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(c.root))
    if (e.is_regular_file()) paths.push_back(e.path().string());
  std::vector<char> buffer(qs::UsageCalculator::kReadChunk);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& path : paths) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) bytes += static_cast<std::uint64_t>(n);
      close(fd);
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(3);

// Runs one cold computation over `root` in a fresh process of this program,
// which reports the growth of its resident set: the peak during the
// computation and what stays while the calculator lives (per sample too, and
// the bytes the calculator's message table itself holds per sample).
bool measureInChild(const std::string& root, qs::Instant now, benchmark::State& state) {
  int fds[2];
  if (pipe(fds) != 0) {
    state.SkipWithError("pipe");
    return false;
  }
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string at = std::to_string(static_cast<long long>(now));
  std::vector<std::string> argv = {self, "--measure-memory", root, at};
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc == 0) waitpid(pid, nullptr, 0);
  double peak = -1, retained = -1, freed = -1, samples = 0, held = 0;
  if (std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf", &peak, &retained, &freed, &samples, &held) != 5) {
    state.SkipWithError("no figures from the child");
    return false;
  }
  state.counters["peakMiB"] = peak / 1024.0;
  state.counters["retainedMiB"] = retained / 1024.0;
  state.counters["afterFreeMiB"] = freed / 1024.0;
  state.counters["samples"] = samples;
  if (samples > 0) {
    state.counters["retainedBytesPerSample"] = retained * 1024.0 / samples;
    state.counters["heldBytesPerSample"] = held / samples;
  }
  return true;
}

void BM_ColdComputeMemory(benchmark::State& state) {
  const Corpus& c = large();
  for (auto _ : state) measureInChild(c.root, c.now, state);
}
BENCHMARK(BM_ColdComputeMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 2 GiB transcript without a line feed (sparse: it reads as NUL bytes, as a
// preallocated file does) must be read at the speed of reading and in
// bounded memory: the peak stays far below 64 MiB.
void BM_LineWithoutEndMemory(benchmark::State& state) {
  const std::uint64_t size = std::uint64_t(2) << 30;
  const std::string root = selfDirectory() + "/endless-corpus";
  fs::create_directories(root + "/p");
  const std::string path = root + "/p/endless.jsonl";
  {
    std::ofstream(path, std::ios::trunc);
  }
  fs::resize_file(path, size);
  for (auto _ : state) measureInChild(root, static_cast<qs::Instant>(std::time(nullptr)), state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  fs::remove_all(root);
}
BENCHMARK(BM_LineWithoutEndMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int measureMemory(const std::string& root, qs::Instant now) {
  qs::Settings settings;
  settings.claudeRoot = root;
  const long before = statusKiB("VmRSS");
  resetPeak();
  long peak = 0, retained = 0;
  std::size_t samples = 0, held = 0;
  {
    qs::UsageCalculator calc;
    benchmark::DoNotOptimize(calc.compute(settings, now));
    peak = statusKiB("VmHWM") - before;
    retained = statusKiB("VmRSS") - before;
    samples = samplesOf(calc);
    held = calc.messageBytes();
  }
  const long freed = statusKiB("VmRSS") - before;
  std::printf("%ld %ld %ld %zu %zu\n", peak, retained, freed, samples, held);
  return 0;
}

// Nothing changed since the last computation, at the panel's pace: one
// computation per usage interval (20 s of `now`), so with the engine's note
// of an unchanged tree every third one still walks it (kRewalkInterval).
void BM_WarmCompute(benchmark::State& state) {
  const Corpus& c = many();
  const qs::Settings settings = settingsFor(c);
  qs::UsageCalculator::Options options;
  options.keepMergedSamples = state.range(0) != 0;
  qs::UsageCalculator calc(options);
  const bool noted = state.range(1) != 0;
  constexpr double kUsageInterval = 20;
  qs::Instant now = c.now;
  if (noted) calc.noteExternalWatch(true, true);
  calc.compute(settings, now);
  long walks = 0;
  for (auto _ : state) {
    now += kUsageInterval;
    if (noted) calc.noteExternalWatch(true, false);
    walks += std::floor((now - c.now) / qs::UsageCalculator::kRewalkInterval) !=
             std::floor((now - kUsageInterval - c.now) / qs::UsageCalculator::kRewalkInterval);
    benchmark::DoNotOptimize(calc.compute(settings, now));
  }
  state.counters["files"] = static_cast<double>(calc.files().size());
  state.counters["samples"] = static_cast<double>(samplesOf(calc));
  state.counters["walkShare"] = noted ? static_cast<double>(walks) / static_cast<double>(state.iterations()) : 1.0;
}
// keptList 0: the merged list rebuilt every time; noted 0: no watch, the tree walked every time.
BENCHMARK(BM_WarmCompute)
    ->ArgNames({"keptList", "noted"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond);

// One line appended to one file before each computation: the engine's note
// names the file, which alone is read, and its new message merges into the kept order.
void BM_WarmComputeAfterAppend(benchmark::State& state) {
  const Corpus& c = many();
  const qs::Settings settings = settingsFor(c);
  const std::string extra = c.root + "/-bench-append/append.jsonl";
  fs::create_directories(fs::path(extra).parent_path());
  std::ofstream(extra, std::ios::trunc).close();
  qs::UsageCalculator calc;
  calc.compute(settings, c.now);
  char stamp[64];
  const time_t t = static_cast<time_t>(c.now) - 60;
  struct tm g;
  gmtime_r(&t, &g);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &g);
  long n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream out(extra, std::ios::app);
      out << R"({"type":"assistant","message":{"id":"bench-)" << n++
          << R"(","model":"claude-opus-4-5","usage":{"input_tokens":5,"output_tokens":7}},"timestamp":")" << stamp
          << "\"}\n";
    }
    state.ResumeTiming();
    calc.noteExternalWatch(true, true, {extra}, true);
    benchmark::DoNotOptimize(calc.compute(settings, c.now));
  }
  state.counters["samples"] = static_cast<double>(samplesOf(calc));
  fs::remove_all(fs::path(extra).parent_path());
}
BENCHMARK(BM_WarmComputeAfterAppend)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--measure-memory")
    return measureMemory(argv[2], std::strtod(argv[3], nullptr));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
