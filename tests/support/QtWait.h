#pragma once

// For tests that run a real Qt event loop: the one application object of the
// test binary, and event-loop waits.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <memory>

#include "support/TestSupport.h"

namespace qs::test {

// Creates the application object (QCoreApplication, QApplication) before the
// first test runs, and deletes it after the last.
template <typename App>
class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Without a runtime directory Qt makes one under /tmp and leaves it there.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
      runtime_ = std::make_unique<TempDir>();
      setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    }
    if (!QCoreApplication::instance()) app_ = new App(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
    if (runtime_) unsetenv("XDG_RUNTIME_DIR");
    runtime_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "quillstone-test";
  char* argv_[2] = {name_, nullptr};
  App* app_ = nullptr;
  std::unique_ptr<TempDir> runtime_;
};

// Runs the event loop until `done` holds or `timeoutMs` passes; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
  return true;
}

// Runs the event loop for `ms` milliseconds.
inline void spin(int ms) { waitUntil([] { return false; }, ms); }

}  // namespace qs::test
