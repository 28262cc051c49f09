#pragma once

#include <optional>

#include "core/SessionInfo.h"
#include "platform/AnswerRoute.h"

// Typing an answer digit into a terminal under sway, Wayland-native ones
// included: sway focuses the terminal's window, and only when its tree then
// shows that window focused is the key pressed, on a virtual keyboard of this
// program's own (made, with its keymap, before that check). Main thread or
// the route worker, one call at a time.
namespace qs::SwayKeyboard {

// Under sway (its IPC answers and WAYLAND_DISPLAY is set) and
// when the session's terminal owns a window in sway's tree: {sway, ok} when
// that window can show no other session (WindowTypingGuard), else {none,
// sharedWindow} (a second tty below it, several windows of one process as
// with `foot --server`). None elsewhere: other routes decide.
std::optional<AnswerRoute> decide(const SessionInfo& session);
inline bool canType(const SessionInfo& session) {
  auto decided = decide(session);
  return decided && decided->canType();
}

// Focuses the terminal window of `process` and types the digit (1..9) into it.
// False, with nothing typed, when sway, the window or the focus is missing or
// the window could show another session; the focus may have moved by then.
// `processExact` is the session's (a guessed match is never typed into).
bool typeDigit(int digit, const ClaudeProcess& process, bool processExact);
// The same for the Escape key.
bool pressEscape(const ClaudeProcess& process, bool processExact);

}  // namespace qs::SwayKeyboard
