#pragma once

// Shared by the view tests: one QApplication on the offscreen platform, a
// Desktop that records what the views asked for, and a state to draw from.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QLayout>
#include <QThread>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "core/NotificationWatcher.h"
#include "support/FakeDesktop.h"
#include "support/QtWait.h"
#include "platform/SoundPlayer.h"

namespace qs::test {

// Views draw on the offscreen platform unless the run chose another.
inline const bool kOffscreenByDefault =
    !std::getenv("QT_QPA_PLATFORM") && setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;

inline ::testing::Environment* const kQtWidgetsEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QApplication>);

// A state with a settable clock and a silent sound sink.
struct StateHarness {
  explicit StateHarness(Settings settings = {})
      : sounds([this] { return now; }, [](const std::string&, float) {}),
        state(settings, desktop, sounds, [this] { return now; }) {
    // The terminal is found, but nothing else works, so the fallbacks show.
    desktop.jumpResult = true;
    desktop.showFolderResult = false;
    desktop.canType = false;
    desktop.typeResult = false;
    desktop.recordQueries = false;
    desktop.completeSynchronously = std::optional<std::string>();
  }
  double now = 1'800'000'000;
  FakeDesktop desktop;
  SoundPlayer sounds;
  AppState state;
};

inline SessionInfo session(const std::string& name, SessionStatus status, double lastActivity) {
  SessionInfo s;
  s.id = "/home/u/.claude/projects/-p/" + name + ".jsonl";
  s.sessionId = "sid-" + name;
  s.projectName = "proj-" + name;
  s.title = "Title " + name;
  s.status = status;
  s.modelBadge = "Opus";
  s.lastActivityAt = lastActivity;
  s.startedAt = lastActivity - 600;
  return s;
}

inline ClaudeProcess process(int pid, std::optional<std::string> cwd = std::nullopt) {
  ClaudeProcess p;
  p.pid = pid;
  p.cpuPercent = 12.4;
  p.elapsed = "05:12";
  p.elapsedSeconds = 312;
  p.cwd = std::move(cwd);
  return p;
}

// The widget as drawn, at its current size.
inline QImage render(QWidget& w) {
  w.ensurePolished();
  if (w.layout()) w.layout()->activate();
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

}  // namespace qs::test
