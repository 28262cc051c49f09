#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/SessionInfo.h"

// Acting on the terminals that run Claude Code sessions: raising a session's
// terminal window, typing an answer digit into it, and the fallbacks used when
// neither works. Routes: tmux (any display or none) and X11 (Xlib, EWMH,
// XTest, X-Resource). Without DISPLAY the X11 route is simply absent, and
// native Wayland windows, which X11 cannot see, have no route at all.
// Main thread only.
namespace qs {

namespace TerminalNavigator {

// Brings the session's terminal forward and raises the window whose title
// names the session's folder (folder name first, then the whole path, both
// case-folded). A session inside tmux also gets its window and pane selected,
// and the terminal showing an attached client is raised. False when there is
// nothing to activate.
bool jump(const SessionInfo& session);

}  // namespace TerminalNavigator

namespace AnswerInjector {

enum class Outcome {
  refused,    // nothing was done: option outside 1..9, no route, no terminal
  typed,      // the digit went into the session's tmux pane
  scheduled,  // the terminal window was activated; the key press follows in 0.4 s
};

// Types `optionNumber` (1..9) into the terminal of `process`. For `scheduled`,
// `finished` is later called on the main thread with whether the digit was
// pressed: it is pressed only when the target window really holds the input
// focus then, otherwise nothing is typed and `finished(false)` lets the
// caller raise the terminal instead. `finished` is not called for the other
// outcomes.
Outcome answer(int optionNumber, const ClaudeProcess& process,
               std::function<void(bool typed)> finished = {});

// The delay between activating the window and pressing the key.
inline constexpr double keystrokeDelay = 0.4;

}  // namespace AnswerInjector

// Whether some route can type into the session's terminal: its tmux pane, or
// an X11-visible terminal window with XTest available. This is what stands
// for being trusted to drive other applications.
bool canTypeAnswer(const SessionInfo& session);

// Activates the front-most client window whose WM_CLASS instance or class
// equals one of the identifiers (ignoring case), trying the identifiers in
// order. False when none is running or there is no display.
bool activateRunningTerminal(const std::vector<std::string>& identifiers);

// Opens an existing absolute directory in the file manager (xdg-open, started
// detached). False when the path is not such a directory or xdg-open cannot start.
bool showFolder(const std::string& directory);

}  // namespace qs
