// Main-thread cost of the panel: building it until the collapsed bar is on
// screen, and one redraw after a scan that changed one session of eight.
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <cstdlib>
#include <memory>

#include "app/AppState.h"
#include "platform/SoundPlayer.h"
#include "support/FakeDesktop.h"
#include "ui/CollapsedBar.h"
#include "ui/ExpandedPanel.h"
#include "ui/NotchWindowController.h"
#include "ui/RootView.h"

namespace {

using namespace qs;

std::vector<SessionInfo> eightSessions(double now) {
  std::vector<SessionInfo> out;
  for (int i = 0; i < 8; ++i) {
    SessionInfo s;
    s.id = "/home/u/.claude/projects/-p" + std::to_string(i) + "/s.jsonl";
    s.sessionId = "sid-" + std::to_string(i);
    s.projectName = "project-" + std::to_string(i);
    s.title = "Refactor the storage layer, part " + std::to_string(i);
    s.lastPrompt = "make the tests pass";
    s.activity = "Running ctest";
    s.status = i == 0 ? SessionStatus::working : SessionStatus::idle;
    s.modelBadge = "Opus";
    s.lastActivityAt = now - 60 * i;
    s.todo = TodoProgress{i, 8};
    if (i % 2 == 0) {
      ClaudeProcess p;
      p.pid = 1000 + i;
      p.cpuPercent = 3.0 * i;
      p.elapsed = "12:00";
      p.terminalName = "xterm";
      s.process = p;
    }
    out.push_back(s);
  }
  return out;
}

struct World {
  test::FakeDesktop desktop = test::FakeDesktop::quiet(false);
  double now = 1'800'000'000;
  SoundPlayer sounds{[this] { return now; }, [](const std::string&, float) {}};
  std::unique_ptr<AppState> state;
  World() { state = std::make_unique<AppState>(Settings{}, desktop, sounds, [this] { return now; }); }
};

void BM_StartToCollapsedBar(benchmark::State& st) {
  for (auto _ : st) {
    World world;
    NotchWindowController controller(*world.state);
    QApplication::processEvents();
    benchmark::DoNotOptimize(controller.panel()->isVisible());
  }
}
BENCHMARK(BM_StartToCollapsedBar)->Unit(benchmark::kMillisecond);

void BM_RedrawAfterOneSessionChanged(benchmark::State& st) {
  World world;
  auto sessions = eightSessions(world.now);
  world.state->setSessions(sessions);
  world.state->setExpanded(true);
  RootView root(*world.state, NotchMetrics::defaults());
  root.resize(664, 588);
  root.show();
  QApplication::processEvents();
  int n = 0;
  for (auto _ : st) {
    sessions[3].title = "Refactor the storage layer, take " + std::to_string(++n);
    world.state->setSessions(sessions);
    // The measure pass, then the repaint of what changed (the offscreen
    // backing store paints like a window does).
    QApplication::processEvents();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_RedrawAfterOneSessionChanged)->Unit(benchmark::kMicrosecond);

void BM_ScanThatChangesNothing(benchmark::State& st) {
  World world;
  auto sessions = eightSessions(world.now);
  world.state->setSessions(sessions);
  world.state->setExpanded(true);
  RootView root(*world.state, NotchMetrics::defaults());
  root.resize(664, 588);
  root.show();
  QApplication::processEvents();
  for (auto _ : st) {
    world.state->setSessions(sessions);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_ScanThatChangesNothing)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
