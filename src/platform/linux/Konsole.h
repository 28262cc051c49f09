#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/SessionInfo.h"
#include "platform/linux/TerminalEnv.h"

// The Konsole route: the session object KONSOLE_DBUS_SERVICE and
// KONSOLE_DBUS_SESSION name, on this program's session bus (none when no bus
// runs: dbus-send is never left to launch one), through
// dbus-send (an argument vector, no shell). Any thread.
namespace qs::Konsole {

struct Session {
  std::string service;  // "org.kde.konsole-PID", or a unique name ":1.N"
  std::string path;     // "/Sessions/N"
  std::string window;   // "/Windows/N" when the environment named a plausible one
};

// True for a bus name Konsole uses (its own or a unique one) and a "/Sessions/N" path; anything else is
// never handed to dbus-send.
bool plausible(const std::string& service, const std::string& path);

// The session running the process: kept only when the session's processId
// is the process or an ancestor of it and has the process's tty.
std::optional<Session> sessionFor(const ClaudeProcess& process, const TerminalEnv& env);

// Types the text into the session without moving the focus.
bool sendText(const Session& session, const std::string& text);

// Makes the session the current tab of its window. False without a window or
// where this Konsole offers no such call.
bool makeCurrent(const Session& session);

}  // namespace qs::Konsole
