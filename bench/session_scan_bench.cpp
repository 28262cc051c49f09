// A session scan of 500 transcripts in 50 project directories: told that
// nothing changed (what the watch reports between writes; target 50 us or
// less, and no system call per file), against a full listing of the tree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/SessionScanner.h"

namespace {

namespace fs = std::filesystem;

double wallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Corpus {
  std::string home;
  qs::Settings settings;
  Corpus() {
    std::string tmpl = (fs::temp_directory_path() / "quillstone-scan-XXXXXX").string();
    home = mkdtemp(tmpl.data());
    settings.claudeRoot = home + "/projects";
    const double now = wallNow();
    for (int d = 0; d < 50; ++d) {
      const std::string dir = settings.claudeRoot + "/-home-dev-project" + std::to_string(d);
      fs::create_directories(dir);
      for (int f = 0; f < 10; ++f) {
        const std::string path = dir + "/" + std::to_string(d * 10 + f) + "-session.jsonl";
        std::ofstream(path) << R"({"type":"user","sessionId":"s)" << d * 10 + f << R"(","cwd":"/home/dev/project)"
                            << d << R"(","timestamp":"2025-11-29T10:00:00.000Z","message":{"role":"user",)"
                            << R"("content":"fix the failing test"}})" "\n";
        const double t = now - 60.0 * (d * 10 + f);  // all within the twelve idle hours
        timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
        utimensat(AT_FDCWD, path.c_str(), ts, 0);
      }
    }
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_ScanNothingChanged(benchmark::State& state) {
  qs::SessionScanner scanner;
  const auto& settings = corpus().settings;
  auto first = scanner.scan(settings, wallNow());
  if (first.size() != 8) state.SkipWithError("expected 8 sessions");
  const auto none = qs::SessionScanner::Changes::none();
  for (auto _ : state) benchmark::DoNotOptimize(scanner.scan(settings, wallNow(), none));
  state.counters["transcripts"] = 500;
}
BENCHMARK(BM_ScanNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_ScanOneFileChanged(benchmark::State& state) {
  qs::SessionScanner scanner;
  const auto& settings = corpus().settings;
  scanner.scan(settings, wallNow());
  auto one = qs::SessionScanner::Changes::none();
  one.files.insert(settings.claudeRoot + "/-home-dev-project0/0-session.jsonl");
  for (auto _ : state) benchmark::DoNotOptimize(scanner.scan(settings, wallNow(), one));
}
BENCHMARK(BM_ScanOneFileChanged)->Unit(benchmark::kMicrosecond);

void BM_ScanFullListing(benchmark::State& state) {
  qs::SessionScanner scanner;
  const auto& settings = corpus().settings;
  scanner.scan(settings, wallNow());
  for (auto _ : state) benchmark::DoNotOptimize(scanner.scan(settings, wallNow()));
}
BENCHMARK(BM_ScanFullListing)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
