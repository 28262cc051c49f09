#pragma once

#include <functional>

#include "core/SessionInfo.h"

// Typing an answer digit into the terminal of a Claude Code session. Routes:
// tmux (types into the pane, any display or none), sway (the virtual keyboard
// after sway's tree confirms the focus) and X11 (XTest into the session's
// window after a focus check). Main thread only.
namespace qs::AnswerInjector {

enum class Outcome {
  refused,    // nothing was done: option outside 1..9, no route, no terminal
  typed,      // the digit went into the session's tmux pane, or through sway's virtual keyboard
  scheduled,  // the terminal window was activated; the key press follows in 0.4 s
};

// Types `optionNumber` (1..9) into the terminal of `process`. For `scheduled`,
// `finished` is later called on the main thread with whether the digit was
// pressed: it is pressed only when the target window really holds the input
// focus then, otherwise nothing is typed and `finished(false)` lets the
// caller raise the terminal instead. `finished` is not called for the other
// outcomes.
Outcome answer(int optionNumber, const ClaudeProcess& process, std::function<void(bool typed)> finished = {});

// The delay between activating the window and pressing the key.
inline constexpr double keystrokeDelay = 0.4;

// Whether some route can type into the session's terminal: its tmux pane, a
// sway window that shows this session alone (exact process match, one tty),
// or an X11-visible terminal window with XTest available. This is what stands
// for being trusted to drive other applications.
bool canTypeAnswer(const SessionInfo& session);

}  // namespace qs::AnswerInjector
