#pragma once

// For the card and detail view tests: a state around a Desktop whose answers
// each test sets.

#include <QTest>

#include "UiTestSupport.h"

namespace qs::test {



struct ScriptedState {
  explicit ScriptedState(Settings settings = {})
      : sounds([this] { return now; }, [](const std::string&, float) {}),
        state(settings, desktop, sounds, [this] { return now; }) {
    desktop.jumpResult = true;
    desktop.showFolderResult = false;
    desktop.canType = false;
    desktop.recordQueries = false;
  }
  double now = 1'800'000'000;
  FakeDesktop desktop;
  SoundPlayer sounds;
  AppState state;
};

// Lets deferred deletions and queued work run.
inline void settle(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Shows a top-level widget at a width, laid out.
inline void showAt(QWidget& w, int width) {
  w.resize(width, w.layout() && w.layout()->hasHeightForWidth() ? w.layout()->totalHeightForWidth(width)
                                                                   : w.sizeHint().height());
  w.show();
  settle();
  w.resize(width, w.layout() && w.layout()->hasHeightForWidth() ? w.layout()->totalHeightForWidth(width)
                                                                   : w.sizeHint().height());
  settle();
}

inline void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

}  // namespace qs::test
