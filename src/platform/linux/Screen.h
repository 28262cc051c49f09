#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/SessionInfo.h"
#include "platform/linux/TerminalEnv.h"

// The GNU screen route. screen cannot tell which processes a window runs:
// a window is the process's when the server named by STY (in the SCREENDIR of
// the process's environment) is an ancestor of the process, the process's tty
// is among the server's terminals and WINDOW still names a window of it.
// Only a session with that one window is certain.
namespace qs::Screen {

struct Window {
  std::string executable;  // the screen program the server runs
  std::string session;     // STY: "pid.name"
  std::string number;      // WINDOW
  std::string screenDir;   // SCREENDIR of the process, empty for screen's default
  bool onlyWindow = false; // the server runs no terminal but the process's
};

// The server pid of an STY value ("pid.name"); none when it does not start with one.
std::optional<pid_t> serverOfSession(const std::string& sty);

// The window running the process, confirmed as above; none otherwise.
std::optional<Window> windowFor(const ClaudeProcess& process, const TerminalEnv& env);

// `stuff`: the text typed into the window. False when screen refused.
bool stuff(const Window& window, const std::string& text);
// The Escape key pressed in the window.
bool pressEscape(const Window& window);

// Makes the window the current one of its session.
bool select(const Window& window);

}  // namespace qs::Screen
