#pragma once

#include <optional>
#include <string>

#include "core/SessionInfo.h"

namespace qs {

// How an answer digit reaches a session's terminal, and when it cannot, why:
// the one decision behind the question card's hint, AppState's choice between
// typing and raising, and the injector. Routes that address one pane exactly
// come first; a route through a window (X11, a compositor's virtual keyboard)
// is taken only where that window can show no other session.
struct AnswerRoute {
  enum class Kind {
    none,
    tmux,     // send-keys into the pane
    screen,   // GNU screen's stuff into the window
    kitty,    // kitty remote control on its socket
    konsole,  // Konsole's session over the session bus
    sway,     // a compositor's virtual keyboard, after its IPC confirms the focus
    x11,      // XTest into the focused window
  };
  enum class Reason {
    ok,              // the digit can be typed through `kind`
    pending,         // not decided yet; typing is tried and falls back to raising
    typingOff,       // keystrokeAnswers is off in the settings
    noProcess,       // no running `claude` is known for the session
    noTerminal,      // the process has no terminal
    guessedProcess,  // the process was guessed among several in one directory
    unsupported,     // no route reaches this terminal
    sharedWindow,    // the only route is a window that may show another session
    copyMode,        // the tmux pane is in a mode that would take the key for itself
    synchronizedPanes,  // tmux would type into every pane of the window
    screenWindows,   // the screen session has several windows and cannot say which runs the process
    screenUnconfirmed,  // screen cannot show whether its window is in copy mode, which swallows keys
    background,      // another program holds the foreground of the session's terminal
  };

  Kind kind = Kind::none;
  Reason reason = Reason::unsupported;
  // An earlier decision, shown while the one for now is being found.
  bool provisional = false;

  // True when an answer click should try to type; for `pending` the injector
  // decides again and raises the terminal when no route holds.
  bool canType() const { return reason == Reason::ok || reason == Reason::pending; }
  // False while the decision may still change without the process changing.
  bool settled() const { return reason != Reason::pending && !provisional; }
  // The question card's hint for this decision.
  std::string hint() const;

  // What the settings and the scan decide before any terminal is asked: none
  // when a terminal must be asked.
  static std::optional<AnswerRoute> beforeAsking(const SessionInfo& session, bool keystrokeAnswers);

  bool operator==(const AnswerRoute&) const = default;
};

}  // namespace qs
