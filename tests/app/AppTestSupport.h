#pragma once

// Shared by the tests of src/app: one QCoreApplication for the test binary,
// event-loop waits, and a Desktop that records what AppState asked of it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/NotificationWatcher.h"
#include "platform/Desktop.h"

namespace qs::test {

// Creates the application object before the first test runs.
class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  int argc_ = 1;
  char name_[16] = "quillstone-test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication* app_ = nullptr;
};

inline ::testing::Environment* const kQtAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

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
inline void spin(int ms) {
  waitUntil([] { return false; }, ms);
}

class FakeDesktop : public Desktop {
 public:
  std::vector<std::string> calls;  // operation names, in call order
  bool jumpResult = false;
  bool activateResult = false;
  bool showFolderResult = true;
  bool canType = true;
  bool typeResult = true;

  std::vector<std::string> activatedWith;
  std::string folderShown;
  int typedOption = 0;
  std::function<void()> lateFailure;
  std::string promptText;
  Settings promptSettings;
  std::function<void(std::optional<std::string>)> promptCompletion;
  // When set, runPrompt completes at once with this result (an early failure).
  std::optional<std::optional<std::string>> completeSynchronously;
  std::vector<std::string> dismissed;

  bool jumpToTerminal(const SessionInfo&) override {
    calls.push_back("jumpToTerminal");
    return jumpResult;
  }
  bool activateRunningTerminal(const std::vector<std::string>& identifiers) override {
    calls.push_back("activateRunningTerminal");
    activatedWith = identifiers;
    return activateResult;
  }
  bool showFolder(const std::string& directory) override {
    calls.push_back("showFolder");
    folderShown = directory;
    return showFolderResult;
  }
  bool canTypeAnswer(const SessionInfo&) override {
    calls.push_back("canTypeAnswer");
    return canType;
  }
  bool typeAnswer(int optionNumber, const SessionInfo&, std::function<void()> onLateFailure) override {
    calls.push_back("typeAnswer");
    typedOption = optionNumber;
    lateFailure = std::move(onLateFailure);
    return typeResult;
  }
  void runPrompt(const std::string& prompt, const SessionInfo&, const Settings& settings,
                 std::function<void(std::optional<std::string>)> completion) override {
    calls.push_back("runPrompt");
    promptText = prompt;
    promptSettings = settings;
    if (completeSynchronously) completion(*completeSynchronously);
    else promptCompletion = std::move(completion);
  }
  void dismissPermission(const PermissionRequest& request) override {
    calls.push_back("dismissPermission");
    dismissed.push_back(request.id);
  }
};

}  // namespace qs::test
