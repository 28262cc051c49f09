#pragma once

#include <functional>

#include "core/SessionInfo.h"
#include "platform/AnswerRoute.h"

// Typing an answer digit into the terminal of a Claude Code session, along
// the session's route: a terminal's own channel (tmux, GNU screen, kitty,
// Konsole), which types into the one pane without the focus; sway's virtual
// keyboard after sway's tree confirms the focus; else XTest into the
// session's X11 window after a focus check. The last two only where the
// window can show no other session. The calls ask terminals and may block
// for a few seconds: the panel makes them on a worker thread (LinuxDesktop);
// any thread.
namespace qs::AnswerInjector {

// What an answer presses: an option's digit (1..9), or Escape, which
// dismisses Claude Code's dialog whatever its options are.
struct Keystroke {
  int digit = 0;  // 1..9; 0 for Escape
  static Keystroke option(int number) { return {number}; }
  static Keystroke escape() { return {0}; }
  bool isEscape() const { return digit == 0; }
  bool valid() const { return digit >= 0 && digit <= 9; }
};

enum class Outcome {
  refused,    // nothing was done: option outside 1..9, no route, a window that may show another session
  typed,      // the digit went into the session's pane through its terminal's channel, or sway's keyboard
  scheduled,  // the terminal window was activated; the key press follows once it holds the focus
};

// Types `optionNumber` (1..9) into the terminal of `process`; refused
// without a key when the pid no longer runs that process. For `scheduled`,
// `finished` is later called on the main thread with whether the digit was
// pressed: it is pressed only when the target window really holds the input
// focus then, otherwise nothing is typed and `finished(false)` lets the
// caller raise the terminal instead. `finished` is not called for the other
// outcomes.
Outcome answer(int optionNumber, const ClaudeProcess& process, std::function<void(bool typed)> finished = {});
// The same for any keystroke: Escape goes along the same routes under the same checks.
Outcome press(Keystroke key, const ClaudeProcess& process, std::function<void(bool typed)> finished = {});

// True while the pid still runs the scanned `claude`: the task name is
// "claude" and, when the scan read one, the start time is the same. Checked
// right before every key, as a pid may be handed to another program.
bool isStillTheProcess(const ClaudeProcess& process);

// Presses Escape, which every Claude Code dialog takes as "no" (a digit's
// meaning moves between versions), along the same routes and checks as a
// digit; sway's keyboard is not used for it (refused: the caller raises the
// terminal instead). `finished` as for answer.
Outcome pressEscape(const ClaudeProcess& process, std::function<void(bool typed)> finished = {});

// The delay between activating the window and pressing the key; a window
// that has not taken the focus by then is looked at again until 1.2 s.
inline constexpr double keystrokeDelay = 0.4;

// The route an answer would take now, found by asking the terminals (the
// settings are not consulted). This is what stands for being trusted to
// drive other applications.
AnswerRoute route(const SessionInfo& session);
inline bool canTypeAnswer(const SessionInfo& session) { return route(session).canType(); }

}  // namespace qs::AnswerInjector
