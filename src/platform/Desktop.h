#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/SessionInfo.h"
#include "platform/AnswerRoute.h"
#include "core/Settings.h"

namespace qs {

struct PermissionRequest;

// Everything the application state does outside the program goes through
// this seam, so its tests can see which operations ran and in what order.
// All calls are made on the main thread and none waits on a terminal.
class Desktop {
 public:
  using Arrived = std::function<void(bool arrived)>;
  virtual ~Desktop() = default;

  // Raises the session's terminal (the navigator) without waiting for it;
  // `done` gets whether it was activated, exactly once, on the main thread
  // (possibly before this returns). A desktop destroyed first drops it.
  virtual void jumpToTerminal(const SessionInfo& session, Arrived done) = 0;
  // Activates the first running terminal whose WM_CLASS matches an
  // identifier, in order; `done` as for jumpToTerminal.
  virtual void activateRunningTerminal(const std::vector<std::string>& identifiers, Arrived done) = 0;
  // Show the folder in the file manager.
  virtual bool showFolder(const std::string& directory) = 0;
  // How an answer would reach the session's terminal, or why it cannot; the
  // settings are not consulted here (AppState applies them first). Cheap: a
  // decision that needs a terminal to be asked comes back `pending` at first
  // and settled on a later call.
  virtual AnswerRoute answerRoute(const SessionInfo& session) = 0;
  bool canTypeAnswer(const SessionInfo& session) { return answerRoute(session).canType(); }
  // Types the digit (1..9) into the session's terminal. True when it was typed or
  // scheduled; a scheduled keystroke that later finds the focus elsewhere types
  // nothing and calls onLateFailure on the main thread.
  virtual bool typeAnswer(int optionNumber, const SessionInfo& session,
                          std::function<void()> onLateFailure) = 0;
  // Presses Escape in the session's terminal (what dismisses Claude Code's
  // dialog, "no" in every version), along the same routes and under the same
  // checks as typeAnswer, with the same result and late failure. A desktop
  // that cannot press keys answers false.
  virtual bool pressEscape(const SessionInfo& session, std::function<void()> onLateFailure) { return false; }
  // Runs a headless follow-up prompt; completion gets an error text or none,
  // exactly once, on the main thread (synchronously for early failures).
  virtual void runPrompt(const std::string& prompt, const SessionInfo& session,
                         const Settings& settings,
                         std::function<void(std::optional<std::string>)> completion) = 0;
  // Deletes the request's inbox file.
  virtual void dismissPermission(const PermissionRequest& request) = 0;
};

}  // namespace qs
