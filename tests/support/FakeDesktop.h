#pragma once

// A Desktop that records what the state asked of it and answers as each test
// sets. The one fake of the outside world for state and view tests.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/NotificationWatcher.h"
#include "platform/Desktop.h"

namespace qs::test {

class FakeDesktop : public Desktop {
 public:
  std::vector<std::string> calls;  // operation names, in call order
  // Whether the answerRoute query goes into `calls`; views ask it on every
  // refresh, so view tests leave it out.
  bool recordQueries = true;

  bool jumpResult = false;
  bool activateResult = false;
  bool showFolderResult = true;
  bool canType = true;
  // The decision answerRoute gives; without one, an X11 route or an
  // unsupported terminal as `canType` says.
  std::optional<AnswerRoute> route;
  bool typeResult = true;
  // With `holdCompletions`, jumpToTerminal and activateRunningTerminal keep
  // their completion here instead of calling it: the caller has to go on
  // without the answer until the test calls completeHeld().
  bool holdCompletions = false;
  std::vector<std::pair<std::string, Arrived>> held;  // operation name, completion

  std::vector<std::string> jumpedTo;  // session ids
  std::vector<std::string> activatedWith;
  std::string folderShown;
  int typedOption = 0;
  std::function<void()> lateFailure;
  std::string promptText;
  std::vector<std::string> prompts;
  Settings promptSettings;
  std::function<void(std::optional<std::string>)> promptCompletion;
  // When set, runPrompt completes at once with this result (an early failure).
  std::optional<std::optional<std::string>> completeSynchronously;
  std::vector<std::string> dismissed;

  // One that fails every action and finishes prompts at once, recording only
  // actions: for benchmarks that must not grow a call log as they loop.
  static FakeDesktop quiet(bool canTypeAnswer) {
    FakeDesktop d;
    d.recordQueries = false;
    d.showFolderResult = false;
    d.canType = canTypeAnswer;
    d.typeResult = false;
    d.completeSynchronously = std::optional<std::string>();
    return d;
  }

  // Calls the oldest held completion with the result its operation is set
  // to give; false when none is held.
  bool completeHeld() {
    if (held.empty()) return false;
    auto [name, done] = std::move(held.front());
    held.erase(held.begin());
    done(name == "jumpToTerminal" ? jumpResult : activateResult);
    return true;
  }

  void jumpToTerminal(const SessionInfo& session, Arrived done) override {
    calls.push_back("jumpToTerminal");
    jumpedTo.push_back(session.id);
    finish("jumpToTerminal", jumpResult, std::move(done));
  }
  void activateRunningTerminal(const std::vector<std::string>& identifiers, Arrived done) override {
    calls.push_back("activateRunningTerminal");
    activatedWith = identifiers;
    finish("activateRunningTerminal", activateResult, std::move(done));
  }
  bool showFolder(const std::string& directory) override {
    calls.push_back("showFolder");
    folderShown = directory;
    return showFolderResult;
  }
  AnswerRoute answerRoute(const SessionInfo&) override {
    if (recordQueries) calls.push_back("answerRoute");
    if (route) return *route;
    return canType ? AnswerRoute{AnswerRoute::Kind::x11, AnswerRoute::Reason::ok}
                   : AnswerRoute{AnswerRoute::Kind::none, AnswerRoute::Reason::unsupported};
  }
  bool typeAnswer(int optionNumber, const SessionInfo&, std::function<void()> onLateFailure) override {
    calls.push_back("typeAnswer");
    typedOption = optionNumber;
    lateFailure = std::move(onLateFailure);
    return typeResult;
  }
  bool pressEscape(const SessionInfo&, std::function<void()> onLateFailure) override {
    calls.push_back("pressEscape");
    lateFailure = std::move(onLateFailure);
    return typeResult;
  }
  void runPrompt(const std::string& prompt, const SessionInfo&, const Settings& settings,
                 std::function<void(std::optional<std::string>)> completion) override {
    calls.push_back("runPrompt");
    promptText = prompt;
    prompts.push_back(prompt);
    promptSettings = settings;
    if (completeSynchronously) completion(*completeSynchronously);
    else promptCompletion = std::move(completion);
  }
  void dismissPermission(const PermissionRequest& request) override {
    calls.push_back("dismissPermission");
    dismissed.push_back(request.id);
  }

 private:
  void finish(const char* name, bool result, Arrived done) {
    if (holdCompletions) held.emplace_back(name, std::move(done));
    else done(result);
  }
};

}  // namespace qs::test
