// Main-thread cost of the cards and the detail view at each 2-second scan:
// reading a real plan's Markdown, and refreshing the question card and the
// selected session's detail view in place when their session comes again.
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextDocument>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/AppState.h"
#include "core/TranscriptParser.h"
#include "platform/SoundPlayer.h"
#include "support/FakeDesktop.h"
#include "ui/Cards.h"
#include "ui/InlineMarkdown.h"
#include "ui/SessionDetailView.h"
#include "ui/Theme.h"

namespace {

using namespace qs;

// The first plan of the public transcript beside the project where it is
// present, else the plan of our own fixture; both read up to the plan, so it
// is still pending.
std::string realPlan() {
  const std::filesystem::path repo = std::filesystem::path(__FILE__).parent_path().parent_path();
  std::ifstream in((repo / "../shared/fixtures/real").string() +
                   "/projects/-src-deep-manifest/a7da6a22-facc-4fcd-8bab-f83c87862004.jsonl");
  std::vector<std::string> lines;
  std::string line;
  if (in) {
    while (lines.size() < 90 && std::getline(in, line)) lines.push_back(line);
  } else {
    std::ifstream own((repo / "tests/data/transcripts/projects/-home-dev-lantern").string() +
                      "/5b0c2f8e-3d1a-4e7b-9c55-0f6a1d2e3b4c.jsonl");
    while (std::getline(own, line)) {
      lines.push_back(line);
      if (line.find("\"ExitPlanMode\"") != std::string::npos) break;
    }
  }
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return TranscriptParser::parseLines(views).plan.value_or("# Plan\n\n- **one**\n- `two`\n");
}

struct Fixture {
  test::FakeDesktop desktop = test::FakeDesktop::quiet(true);
  SoundPlayer sounds{currentInstant, [](const std::string&, float) {}};
  AppState state{Settings{}, desktop, sounds};
};

SessionInfo busySession(int generation) {
  SessionInfo s;
  s.id = "/home/u/.claude/projects/-p/s.jsonl";
  s.sessionId = "sid";
  s.projectName = "storage";
  s.title = "Refactor the storage layer";
  s.status = SessionStatus::waiting;
  s.ask = AskQuestion{"Which cache should the storage layer use?", {"Redis", "SQLite", "None", "Files", "Later"}};
  // Twelve events; each generation one new event pushes the oldest out.
  for (int i = 0; i < 12; ++i) {
    LogEvent e;
    e.id = std::to_string(generation + i) + ".0";
    e.kind = (generation + i) % 3 ? LogEvent::Kind::tool : LogEvent::Kind::text;
    e.label = "Bash: ninja -C build-" + std::to_string(generation + i) + " && ctest --output-on-failure";
    s.events.push_back(e);
  }
  return s;
}

void BM_InlineMarkdownParseRealPlan(benchmark::State& st) {
  const std::string plan = realPlan();
  for (auto _ : st) benchmark::DoNotOptimize(InlineMarkdown::parse(plan));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(plan.size()));
}
BENCHMARK(BM_InlineMarkdownParseRealPlan);

void BM_PlanCardRenderRealPlan(benchmark::State& st) {
  const std::string plan = realPlan();
  QTextDocument doc;
  const QFont font = Theme::font(11.5);
  for (auto _ : st) {
    InlineMarkdown::render(doc, plan, font, Theme::textSecondary(), Theme::accentBlue());
    benchmark::DoNotOptimize(doc.characterCount());
  }
}
BENCHMARK(BM_PlanCardRenderRealPlan);

// The same session again: what most scans deliver.
void BM_AskCardScanUnchanged(benchmark::State& st) {
  Fixture f;
  const SessionInfo s = busySession(0);
  AskCard card(f.state, s, *s.ask);
  card.resize(560, card.sizeHint().height());
  card.show();
  for (auto _ : st) {
    card.setSession(s, *s.ask);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_AskCardScanUnchanged);

// A new event in the log of the selected session: one entry made, one dropped, the rest moved.
void BM_DetailViewScanWithNewEvent(benchmark::State& st) {
  Fixture f;
  SessionDetailView view(f.state, busySession(0));
  view.resize(560, view.sizeHint().height());
  view.show();
  int generation = 0;
  for (auto _ : st) {
    view.setSession(busySession(++generation));
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_DetailViewScanWithNewEvent);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
