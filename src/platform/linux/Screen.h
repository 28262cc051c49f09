#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/SessionInfo.h"
#include "platform/linux/TerminalEnv.h"

// The GNU screen route. screen cannot tell which processes a window runs, so
// a session is addressed only when its screen session holds this one window:
// the server named by STY is an ancestor of the process, and the only
// terminal among the server's descendants is the process's tty, and WINDOW
// still names a window of it.
namespace qs::Screen {

struct Window {
  std::string executable;  // the screen program the server runs
  std::string session;     // STY: "pid.name"
  std::string number;      // WINDOW
};

// The server pid of an STY value ("pid.name"); none when it does not start with one.
std::optional<pid_t> serverOfSession(const std::string& sty);

// The window running the process, confirmed as above; none otherwise.
std::optional<Window> windowFor(const ClaudeProcess& process, const TerminalEnv& env);

// `stuff`: the text typed into the window. False when screen refused.
bool stuff(const Window& window, const std::string& text);

// Makes the window the current one of its session.
bool select(const Window& window);

}  // namespace qs::Screen
