// Reading transcript tails and scanning the projects directory.
// Targets: parseTail >= 1 GB/s of tail text; a scan of 50 projects x 10
// transcripts with every kept file a cache hit <= 1 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/SessionScanner.h"
#include "core/TranscriptParser.h"

namespace {

namespace fs = std::filesystem;

struct BenchDir {
  std::string path;
  BenchDir() {
    std::string tmpl = (fs::temp_directory_path() / "quillstone-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

BenchDir& benchDir() {
  static BenchDir dir;
  return dir;
}

std::string isoAt(int seconds) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2025-11-29T%02d:%02d:%02d.%03dZ", 10 + seconds / 3600 % 10, seconds / 60 % 60,
                seconds % 60, seconds % 1000);
  return buf;
}

// Claude Code's shape: compact JSON, one line per content block; assistant
// lines carry message id, model and usage; tool results are large.
std::string realisticTranscript(std::size_t bytes) {
  std::mt19937 rng(7);
  const std::string common = R"("parentUuid":"0a6c5e29-9865-43a3-8048-a870f38d14e1","isSidechain":false,"userType":"external","cwd":"/home/dev/work/quillstone","sessionId":"a7da6a22-facc-4fcd-8bab-f83c87862004","version":"2.0.55","gitBranch":"main")";
  const std::string prose =
      "Let me look at the parser first, then run the tests to see what fails. The cache should keep "
      "entries while the file is unchanged, so the next scan costs almost nothing. ";
  std::string out;
  int t = 0, msg = 0;
  while (out.size() < bytes) {
    ++t;
    switch (rng() % 6) {
      case 0:
        out += "{" + common + R"(,"type":"user","message":{"role":"user","content":"Please check why the scan )" +
               std::string("is slow on large trees and fix it") + R"("},"uuid":"u)" + std::to_string(t) +
               R"(","timestamp":")" + isoAt(t) + "\"}\n";
        break;
      case 1:
      case 2: {
        std::string result;
        std::size_t size = 2000 + rng() % 14000;
        while (result.size() < size) result += "    let value = compute(input, \\\"key\\\");\\n";
        out += "{" + common + R"(,"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01)" +
               std::to_string(t) + R"(","type":"tool_result","content":")" + result +
               R"(","is_error":false}]},"uuid":"r)" + std::to_string(t) + R"(","timestamp":")" + isoAt(t) +
               R"(","toolUseResult":{"stdout":"ok","stderr":"","interrupted":false}})" + "\n";
        break;
      }
      case 3:
        out += "{" + common + R"(,"message":{"model":"claude-opus-4-5-20251101","id":"msg_01)" +
               std::to_string(++msg) + R"(","type":"message","role":"assistant","content":[{"type":"text","text":")" +
               prose + prose + R"("}],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":1520,"cache_read_input_tokens":48211,"cache_creation":{"ephemeral_5m_input_tokens":1520,"ephemeral_1h_input_tokens":0},"output_tokens":312,"service_tier":"standard"}},"requestId":"req_011)" +
               std::to_string(t) + R"(","type":"assistant","uuid":"a)" + std::to_string(t) + R"(","timestamp":")" +
               isoAt(t) + "\"}\n";
        break;
      case 4:
        out += "{" + common + R"(,"message":{"model":"claude-opus-4-5-20251101","id":"msg_01)" +
               std::to_string(msg) + R"(","type":"message","role":"assistant","content":[{"type":"tool_use","id":"toolu_01)" +
               std::to_string(t) + R"(","name":"Bash","input":{"command":"cd build && ctest --output-on-failure -j6","description":"Run the tests"}}],"stop_reason":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":0,"cache_read_input_tokens":49731,"output_tokens":88,"service_tier":"standard"}},"type":"assistant","uuid":"b)" +
               std::to_string(t) + R"(","timestamp":")" + isoAt(t) + "\"}\n";
        break;
      default:
        out += R"({"type":"file-history-snapshot","messageId":"m)" + std::to_string(t) +
               R"(","snapshot":{"trackedFileBackups":{"src/core/SessionScanner.cpp":{"backupFileName":"x@v2","version":2}},"timestamp":")" +
               isoAt(t) + R"("},"isSnapshotUpdate":true})" + "\n";
    }
  }
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void BM_ParseTail(benchmark::State& state) {
  const std::string path = benchDir().path + "/tail/realistic.jsonl";
  writeFile(path, realisticTranscript(2 * 1024 * 1024));
  for (auto _ : state) {
    auto tail = qs::TranscriptParser::parseTail(path);
    benchmark::DoNotOptimize(tail);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(qs::TranscriptParser::kTailBytes));
}
BENCHMARK(BM_ParseTail)->Unit(benchmark::kMicrosecond);

void BM_ScanAllCacheHits(benchmark::State& state) {
  const std::string root = benchDir().path + "/projects";
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string small = realisticTranscript(6000);
  for (int p = 0; p < 50; ++p)
    for (int f = 0; f < 10; ++f) {
      std::string path = root + "/-home-dev-project-" + std::to_string(p) + "/" + std::to_string(f) + ".jsonl";
      writeFile(path, small);
      timespec ts[2] = {{static_cast<time_t>(now) - (p * 10 + f) * 7, 0}, {static_cast<time_t>(now) - (p * 10 + f) * 7, 0}};
      utimensat(AT_FDCWD, path.c_str(), ts, 0);
    }
  qs::Settings settings;
  settings.claudeRoot = root;
  settings.maxSessions = 50;
  qs::SessionScanner scanner;
  auto first = scanner.scan(settings, now);
  if (first.size() != 50) state.SkipWithError("expected 50 sessions");
  for (auto _ : state) {
    auto sessions = scanner.scan(settings, now);
    benchmark::DoNotOptimize(sessions);
  }
}
BENCHMARK(BM_ScanAllCacheHits)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
