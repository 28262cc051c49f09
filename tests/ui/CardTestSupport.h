#pragma once

// For the card and detail view tests: a Desktop whose answers each test
// sets and that records every call, and a state around it.

#include <QTest>

#include "UiTestSupport.h"

namespace qs::test {

class ScriptedDesktop : public Desktop {
 public:
  std::vector<std::string> calls;  // operation names, in call order
  bool canType = false;
  bool typeResult = true;
  bool jumpResult = true;
  int typedOption = 0;
  std::vector<std::string> dismissed;
  std::vector<std::string> prompts;
  std::function<void(std::optional<std::string>)> promptCompletion;

  bool jumpToTerminal(const SessionInfo&) override {
    calls.push_back("jumpToTerminal");
    return jumpResult;
  }
  bool activateRunningTerminal(const std::vector<std::string>&) override {
    calls.push_back("activateRunningTerminal");
    return false;
  }
  bool showFolder(const std::string&) override {
    calls.push_back("showFolder");
    return false;
  }
  bool canTypeAnswer(const SessionInfo&) override { return canType; }
  bool typeAnswer(int option, const SessionInfo&, std::function<void()>) override {
    calls.push_back("typeAnswer");
    typedOption = option;
    return typeResult;
  }
  void runPrompt(const std::string& prompt, const SessionInfo&, const Settings&,
                 std::function<void(std::optional<std::string>)> completion) override {
    calls.push_back("runPrompt");
    prompts.push_back(prompt);
    promptCompletion = std::move(completion);
  }
  void dismissPermission(const PermissionRequest& r) override {
    calls.push_back("dismissPermission");
    dismissed.push_back(r.id);
  }
};

struct ScriptedState {
  explicit ScriptedState(Settings settings = {})
      : sounds([this] { return now; }, [](const std::string&, float) {}),
        state(settings, desktop, sounds, [this] { return now; }) {}
  double now = 1'800'000'000;
  ScriptedDesktop desktop;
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
