#pragma once

#include <string>
#include <vector>

#include "core/SessionInfo.h"

// Raising the terminals that run Claude Code sessions, and the fallbacks used
// when a session's own terminal cannot be raised. Routes: tmux (any display
// or none), the IPC tree of i3 and sway (which also shows the window's
// workspace, and on sway reaches Wayland-native windows), and X11 (Xlib, EWMH,
// X-Resource). Without DISPLAY the X11 route is simply absent, and outside
// sway native Wayland windows, which X11 cannot see, have no route at all.
// Main thread only.
namespace qs::TerminalNavigator {

// Brings the session's terminal forward and raises the window whose title
// names the session's folder (folder name first, then the whole path, both
// case-folded). A session inside tmux also gets its window and pane selected,
// and the terminal showing an attached client is raised. A window on another
// desktop has its desktop shown first. False when there is nothing to
// activate, when the terminal is this program itself (a headless prompt's
// session), or when the window did not become the active one within half a
// second: the caller's fallbacks then run.
bool jump(const SessionInfo& session);

// Activates the front-most client window whose WM_CLASS instance or class
// equals one of the identifiers (ignoring case), trying the identifiers in
// order. False when none is running, none became active, or there is no display.
bool activateRunningTerminal(const std::vector<std::string>& identifiers);

// Opens an existing absolute directory in the file manager (xdg-open, started
// detached). False when the path is not such a directory or xdg-open cannot start.
bool showFolder(const std::string& directory);

}  // namespace qs::TerminalNavigator
