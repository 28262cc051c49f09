#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/linux/I3Ipc.h"

// Raising a terminal under i3 or sway through their IPC tree, which also
// switches to its workspace. sway knows the process of every window, Wayland-
// native ones included; i3 knows X11 windows only, found with X-Resource.
namespace qs::TilingFocus {

struct Target {
  long long container = 0;              // sway's container id
  std::optional<unsigned long> window;  // the X11 window (always set on i3)
  pid_t owner = 0;                      // the process that owns the window
};

// The window of `pid`, or of its nearest ancestor that owns one (at most 15
// steps up), when that process owns just the one. None when it owns several
// (which shows the session is unknown: a title is no proof) or none the
// window manager knows.
std::optional<Target> find(I3Ipc& ipc, pid_t pid);
// True when that process (the first of `pid` and its ancestors to own a
// window) owns several: find() gives none for it, on purpose.
bool ownsSeveralWindows(I3Ipc& ipc, pid_t pid);

// Focuses the target; true only when the tree then shows it focused.
bool focus(I3Ipc& ipc, const Target& target);

// find() and focus() over a fresh connection; false when no i3 or sway answers.
bool focusTerminal(pid_t pid);

}  // namespace qs::TilingFocus
