#pragma once

#include "core/SessionInfo.h"

// Typing an answer digit into a terminal under sway, Wayland-native ones
// included: sway focuses the terminal's window, and only when its tree then
// shows that window focused does `wtype` press the key through the virtual-
// keyboard protocol (an argument vector, no shell). Main thread only.
namespace qs::SwayKeyboard {

// True under sway (its IPC answers, WAYLAND_DISPLAY is set, wtype is on PATH)
// when the session's terminal owns a window in sway's tree and that window can
// show no other session (WindowTypingGuard).
bool canType(const SessionInfo& session);

// Focuses the terminal window of `process` and types the digit (1..9) into it.
// False, with nothing typed, when sway, the window or the focus is missing or
// the window could show another session; the focus may have moved by then.
// `processExact` is the session's (a guessed match is never typed into).
bool typeDigit(int digit, const ClaudeProcess& process, bool processExact);
// The same for the Escape key.
bool pressEscape(const ClaudeProcess& process, bool processExact);

}  // namespace qs::SwayKeyboard
