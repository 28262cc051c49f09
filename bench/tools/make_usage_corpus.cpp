// Writes a synthetic Claude Code projects tree for the usage benchmarks:
// seven days of heavy use, compact JSON lines as Claude Code writes them (a
// streamed reply as one line per content block, the message id, request id
// and input-side counts repeated on each, a placeholder output count on all
// but the last), user lines carrying large tool results, about an eighth of
// the bytes on assistant lines.
//
//   make_usage_corpus DIR [--bytes N] [--files N] [--assistant-share F] [--seed N]
//
// Writes DIR/projects/... and DIR/generated-at (the instant the timestamps and
// modification times are relative to, so a corpus can be reused later).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/Clock.h"

namespace {

struct Options {
  std::string dir;
  std::uint64_t bytes = 1ull << 30;
  int files = 300;
  double assistantShare = 0.125;
  unsigned seed = 7;
};

std::mt19937_64 rng;

std::uint64_t uniform(std::uint64_t lo, std::uint64_t hi) {
  return lo + rng() % (hi - lo + 1);
}
double unit() { return static_cast<double>(rng() >> 11) / 9007199254740992.0; }

std::string token(std::size_t n, const char* alphabet) {
  std::size_t k = std::char_traits<char>::length(alphabet);
  std::string s(n, ' ');
  for (auto& c : s) c = alphabet[rng() % k];
  return s;
}
std::string uuid() {
  const char* hex = "0123456789abcdef";
  return token(8, hex) + "-" + token(4, hex) + "-" + token(4, hex) + "-" + token(4, hex) + "-" +
         token(12, hex);
}
const char* kBase62 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string iso(double t) {
  double whole = std::floor(t);
  int ms = static_cast<int>((t - whole) * 1000);
  time_t s = static_cast<time_t>(whole);
  struct tm g;
  gmtime_r(&s, &g);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", g.tm_year + 1900,
                g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, ms);
  return buf;
}

// Text as it stands inside a JSON string: code and prose with escaped line
// breaks, quotes and tabs, and some non-ASCII characters.
const std::vector<std::string> kWords = {
    "const",  "auto",   "return", "std::vector<int>", "if",      "(value)",  "{",     "}",
    "\\n",    "\\n  ",  "\\t",    "\\\"name\\\"",     "=",       "->",       "the",   "file",
    "error:", "line",   "42",     "src/core/File.cpp", "passed", "café",     "—",     "…",
    "test",   "build",  "ninja:", "warning",          "unused",  "parameter", "#include", "<string>",
    "OK",     "[1/3]",  "done",   "→",                "✓",       "json",     "path",  "update"};

std::string text(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 32);
  while (s.size() < bytes) {
    s += kWords[rng() % kWords.size()];
    s += ' ';
  }
  return s;
}

struct Session {
  std::string id = uuid();
  std::string cwd;
  std::string model;
  std::string parent = uuid();
};

std::string common(Session& s) {
  std::string uuidNow = uuid();
  std::string out = R"({"parentUuid":")" + s.parent + R"(","isSidechain":false,"userType":"external","cwd":")" +
                    s.cwd + R"(","sessionId":")" + s.id + R"(","version":"2.0.55","gitBranch":"main",)";
  s.parent = uuidNow;
  return out;
}

// One streamed reply: a line per content block, all with the message id,
// the request id and the input-side counts; only the last line carries the
// real output count, the earlier ones a placeholder.
std::string assistantLines(Session& s, double t, std::uint64_t* lines) {
  std::string id = "msg_01" + token(22, kBase62);
  std::string request = "req_011C" + token(18, kBase62);
  std::uint64_t input = uniform(1, 12), cacheCreate = uniform(0, 20000),
                cacheRead = uniform(10000, 180000), output = uniform(4, 3000);
  auto usage = [&](std::uint64_t out) {
    return R"("usage":{"input_tokens":)" + std::to_string(input) +
           R"(,"cache_creation_input_tokens":)" + std::to_string(cacheCreate) +
           R"(,"cache_read_input_tokens":)" + std::to_string(cacheRead) +
           R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" + std::to_string(cacheCreate) +
           R"(,"ephemeral_1h_input_tokens":0},"output_tokens":)" + std::to_string(out) +
           R"(,"service_tier":"standard"})";
  };
  // About 1.8 lines per reply, as in real sessions.
  double spread = unit();
  int blocks = spread < 0.4 ? 1 : spread < 0.85 ? 2 : static_cast<int>(uniform(3, 5));
  const std::uint64_t placeholder = rng() % 2 ? 1 : 3;
  std::string out;
  for (int b = 0; b < blocks; ++b) {
    std::string block;
    switch (rng() % 3) {
      case 0:
        block = R"({"type":"text","text":")" + text(uniform(40, 600)) + R"("})";
        break;
      case 1:
        block = R"({"type":"tool_use","id":"toolu_01)" + token(22, kBase62) +
                R"(","name":"Bash","input":{"command":")" + text(uniform(20, 200)) +
                R"(","description":"Run the tests"}})";
        break;
      default:
        block = R"({"type":"tool_use","id":"toolu_01)" + token(22, kBase62) +
                R"(","name":"Edit","input":{"file_path":")" + s.cwd + R"(/src/main.cpp","old_string":")" +
                text(uniform(40, 350)) + R"(","new_string":")" + text(uniform(40, 350)) + R"("}})";
        break;
    }
    const bool last = b + 1 == blocks;
    out += common(s) + R"("message":{"model":")" + s.model + R"(","id":")" + id +
           R"(","type":"message","role":"assistant","content":[)" + block +
           R"(],"stop_reason":)" + (last ? R"("tool_use")" : "null") + R"(,"stop_sequence":null,)" +
           usage(last ? output : placeholder) + R"(},"requestId":")" + request +
           R"(","type":"assistant","uuid":")" + uuid() + R"(","timestamp":")" + iso(t + b * 0.4) + "\"}\n";
    ++*lines;
  }
  return out;
}

std::string userResult(Session& s, double t, std::size_t size) {
  std::string body = text(size / 2);
  return common(s) + R"("type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01)" +
         token(22, kBase62) + R"(","type":"tool_result","content":")" + body +
         R"(","is_error":false}]},"uuid":")" + uuid() + R"(","timestamp":")" + iso(t) +
         R"(","toolUseResult":{"stdout":")" + body + R"(","stderr":"","interrupted":false,"isImage":false}})" + "\n";
}

std::string userPrompt(Session& s, double t) {
  return common(s) + R"("type":"user","message":{"role":"user","content":")" + text(uniform(20, 400)) +
         R"("},"uuid":")" + uuid() + R"(","timestamp":")" + iso(t) + "\"}\n";
}

void setMtime(const std::string& path, double t) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(t);
  ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>((t - std::floor(t)) * 1e9);
  utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--bytes") o.bytes = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--files") o.files = std::max(1, std::atoi(next().c_str()));
    else if (a == "--assistant-share") o.assistantShare = std::clamp(std::atof(next().c_str()), 0.01, 0.99);
    else if (a == "--seed") o.seed = static_cast<unsigned>(std::atoi(next().c_str()));
    else if (o.dir.empty()) o.dir = a;
  }
  if (o.dir.empty()) {
    std::fprintf(stderr, "usage: %s DIR [--bytes N] [--files N] [--assistant-share F] [--seed N]\n", argv[0]);
    return 2;
  }
  rng.seed(o.seed);
  const double now = std::floor(qs::currentInstant());
  const double week = 604800;
  std::filesystem::create_directories(o.dir + "/projects");

  // File sizes: log-normal around the mean, so a few are large and many small.
  std::vector<double> weights(static_cast<std::size_t>(o.files));
  std::lognormal_distribution<double> spread(0.0, 1.0);
  double sum = 0;
  for (auto& w : weights) sum += (w = spread(rng));

  std::uint64_t total = 0, assistantBytes = 0, assistantLinesCount = 0, messages = 0;
  const int projects = std::max(1, o.files / 12);
  for (int f = 0; f < o.files; ++f) {
    Session s;
    int project = f % projects;
    s.cwd = "/home/dev/src/project-" + std::to_string(project);
    double pick = unit();
    s.model = pick < 0.6 ? "claude-opus-4-5-20251101" : pick < 0.9 ? "claude-sonnet-4-5-20250929" : "claude-haiku-4-5-20251001";
    std::string dir = o.dir + "/projects/-home-dev-src-project-" + std::to_string(project);
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + s.id + ".jsonl";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 1;
    std::setvbuf(out, nullptr, _IOFBF, 1 << 20);

    const std::uint64_t target = static_cast<std::uint64_t>(static_cast<double>(o.bytes) * weights[static_cast<std::size_t>(f)] / sum);
    // Sessions begin anywhere in the week and advance about 20 s per step.
    double t = now - week + unit() * (week - 6 * 3600);
    std::uint64_t written = 0, mine = 0;
    std::string head = R"({"type":"summary","summary":"Working on project )" + std::to_string(project) +
                       R"(","leafUuid":")" + uuid() + "\"}\n";
    std::fwrite(head.data(), 1, head.size(), out);
    written += head.size();
    while (written < target) {
      std::string prompt = userPrompt(s, t);
      std::fwrite(prompt.data(), 1, prompt.size(), out);
      written += prompt.size();
      int steps = static_cast<int>(uniform(2, 12));
      for (int k = 0; k < steps && written < target; ++k) {
        t = std::min(t + unit() * 40, now - 1);
        std::string a = assistantLines(s, t, &assistantLinesCount);
        ++messages;
        std::fwrite(a.data(), 1, a.size(), out);
        written += a.size();
        mine += a.size();
        // Keep this file's assistant share on target with the size of the tool result.
        double want = static_cast<double>(mine) / o.assistantShare - static_cast<double>(written);
        std::size_t size = static_cast<std::size_t>(std::clamp(want * (0.5 + unit()), 200.0, 4e6));
        std::string u = userResult(s, t + 1, size);
        std::fwrite(u.data(), 1, u.size(), out);
        written += u.size();
      }
    }
    std::fclose(out);
    setMtime(path, std::min(t + 2, now));
    total += written;
    assistantBytes += mine;
  }
  std::FILE* stamp = std::fopen((o.dir + "/generated-at").c_str(), "w");
  if (!stamp) return 1;
  std::fprintf(stamp, "%.0f\n", now);
  std::fclose(stamp);
  std::printf("%d files, %.1f MiB, assistant share %.3f, %llu assistant lines, %llu messages\n", o.files,
              static_cast<double>(total) / 1048576.0, static_cast<double>(assistantBytes) / static_cast<double>(total),
              static_cast<unsigned long long>(assistantLinesCount), static_cast<unsigned long long>(messages));
  return 0;
}
