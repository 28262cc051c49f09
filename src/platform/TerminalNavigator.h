#pragma once

#include <string>
#include <vector>

#include "core/SessionInfo.h"

// Raising the terminals that run Claude Code sessions, and the fallbacks used
// when a session's own terminal cannot be raised. Routes, as for answers: the
// terminal's own channel (tmux, GNU screen, kitty, Konsole), the IPC tree of
// i3 and sway (which also shows the window's workspace, and on sway reaches
// Wayland-native windows), then X11 (Xlib, EWMH, X-Resource, the WINDOWID of
// the process). Without DISPLAY the X11 route is simply absent, and outside
// sway native Wayland windows, which X11 cannot see, are reached only through
// a channel. Any thread, one call at a time; a channel is asked with
// timeouts of a few seconds, so the panel calls these off its main thread.
namespace qs::TerminalNavigator {

// Brings the session's own terminal forward, or reports that it cannot:
// inside tmux its window and pane are selected and the terminal showing an
// attached client is raised (itself found the same way, tmux inside kitty or
// inside another tmux included); in GNU screen its window is selected; kitty
// focuses its window; Konsole makes its tab current. Then the window is
// raised: the one WINDOWID names, else the only window of the terminal
// process (of several, none: a title proves nothing); a window on another
// desktop has its desktop shown first. False ("not found") when the process
// has ended or its pid now runs another program, when there is nothing to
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
