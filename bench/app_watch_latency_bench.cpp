// From a line appended to a transcript (a turn ends, a question appears) or a
// new inbox file to AppState showing it: the real engine (watch, timers,
// scanner, process table, inbox) in a temporary home holding 500 transcripts
// in 50 project directories. Target: 250 ms or less at the 95th percentile.
// A small program rather than Google Benchmark: each trial is one wait.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/RefreshEngine.h"
#include "platform/SoundPlayer.h"
#include "support/FakeDesktop.h"

namespace {

namespace fs = std::filesystem;

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string iso(double t) {
  std::time_t whole = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>((t - static_cast<double>(whole)) * 1000));
  return out;
}

// Claude Code writes a whole line with one write(2).
void append(const std::string& path, const std::string& line) {
  std::ofstream f(path, std::ios::app | std::ios::binary);
  f << line << '\n';
}

std::string userLine(const std::string& id, const std::string& cwd, const std::string& text) {
  return R"({"type":"user","isSidechain":false,"sessionId":")" + id + R"(","cwd":")" + cwd +
         R"(","timestamp":")" + iso(nowSeconds()) + R"(","message":{"role":"user","content":")" + text + "\"}}";
}
std::string stopLine() {
  return R"({"type":"system","subtype":"stop_hook_summary","timestamp":")" + iso(nowSeconds() + 0.001) + "\"}";
}
std::string askLine(const std::string& id) {
  return R"({"type":"assistant","sessionId":")" + id + R"(","timestamp":")" + iso(nowSeconds()) +
         R"(","message":{"model":"claude-opus-4-5","role":"assistant","content":[{"type":"tool_use","id":"t1",)"
         R"("name":"AskUserQuestion","input":{"questions":[{"question":"Which one?","options":[{"label":"A"},)"
         R"({"label":"B"}]}]}}]}})";
}

struct Stats {
  std::vector<double> ms;
  void print(const char* what) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    std::printf("%-28s n=%zu  median %.1f ms  p95 %.1f ms  max %.1f ms\n", what, ms.size(), at(0.5), at(0.95),
                ms.back());
  }
};

// Runs the event loop until `done`; the milliseconds it took, or -1 after 10 s.
double waitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 10000) return -1;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 20;
  if (argc > 1) trials = std::max(1, std::atoi(argv[1]));
  char tmpl[] = "/tmp/quillstone-latency-XXXXXX";
  const std::string home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  const std::string inbox = home + "/config/quillstone/notifications";
  fs::create_directories(inbox);
  QCoreApplication app(argc, argv);

  qs::Settings settings;
  settings.claudeRoot = home + "/projects";
  settings.usageAPIEnabled = false;
  settings.soundsEnabled = false;
  // The corpus: 500 older transcripts in 50 projects (within the idle horizon).
  for (int d = 0; d < 50; ++d) {
    const std::string dir = settings.claudeRoot + "/-home-dev-p" + std::to_string(d);
    fs::create_directories(dir);
    for (int f = 0; f < 10; ++f) {
      const std::string path = dir + "/old-" + std::to_string(f) + ".jsonl";
      append(path, userLine("old-" + std::to_string(d * 10 + f), "/home/dev/p" + std::to_string(d), "earlier work"));
      const double t = nowSeconds() - 3600 - d * 60 - f;
      timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
      utimensat(AT_FDCWD, path.c_str(), ts, 0);
    }
  }

  qs::test::FakeDesktop desktop = qs::test::FakeDesktop::quiet(false);
  qs::SoundPlayer sounds{qs::currentInstant, [](const std::string&, float) {}};
  qs::AppState state(settings, desktop, sounds);
  qs::RefreshEngine engine(state);
  engine.start();
  waitFor([&] { return state.sessions().size() >= 8; });

  auto statusOf = [&](const std::string& id) {
    for (const auto& s : state.sessions())
      if (s.sessionId == id) return std::optional<qs::SessionStatus>(s.status);
    return std::optional<qs::SessionStatus>();
  };

  Stats done, asks, cards;
  for (int i = 0; i < trials; ++i) {
    // A session starts working, then its turn ends.
    const std::string id = "live-" + std::to_string(i);
    const std::string path = settings.claudeRoot + "/-home-dev-p" + std::to_string(i % 50) + "/" + id + ".jsonl";
    append(path, userLine(id, "/home/dev/p" + std::to_string(i % 50), "run the tests"));
    waitFor([&] { return statusOf(id) == qs::SessionStatus::working; });
    // Wait a random part of the 2 s tick, so the appends do not line up with the timer.
    QThread::msleep(static_cast<unsigned long>(std::rand() % 2000));
    QCoreApplication::processEvents();
    append(path, stopLine());
    double ms = waitFor([&] { return statusOf(id) == qs::SessionStatus::done; });
    if (ms >= 0) done.ms.push_back(ms);

    // The next prompt, then a question.
    append(path, userLine(id, "/home/dev/p" + std::to_string(i % 50), "and the docs"));
    waitFor([&] { return statusOf(id) == qs::SessionStatus::working; });
    QThread::msleep(static_cast<unsigned long>(std::rand() % 2000));
    QCoreApplication::processEvents();
    append(path, askLine(id));
    ms = waitFor([&] { return statusOf(id) == qs::SessionStatus::waiting; });
    if (ms >= 0) asks.ms.push_back(ms);

    // A permission request dropped into the inbox by the hook (written aside, then renamed in).
    QThread::msleep(static_cast<unsigned long>(std::rand() % 2000));
    QCoreApplication::processEvents();
    const std::string name = "req-" + std::to_string(i) + ".json";
    const std::size_t before = state.permissionRequests().size();
    {
      std::ofstream f(inbox + "/." + name + ".tmp");
      f << R"({"session_id":")" << id << R"(","message":"Run ninja?"})";
    }
    fs::rename(inbox + "/." + name + ".tmp", inbox + "/" + name);
    ms = waitFor([&] { return state.permissionRequests().size() > before; });
    if (ms >= 0) cards.ms.push_back(ms);
    fs::remove(inbox + "/" + name);
    waitFor([&] { return state.permissionRequests().size() == before; });
  }
  done.print("working -> done");
  asks.print("working -> question");
  cards.print("inbox file -> card");
  std::error_code ec;
  fs::remove_all(home, ec);
  const bool met = !done.ms.empty() && !asks.ms.empty() && !cards.ms.empty();
  return met ? 0 : 1;
}
