#pragma once

#include <sys/types.h>

#include <set>
#include <string>

#include "core/SessionInfo.h"

// The rule for typing through a terminal's window rather than into a pane of
// its own: the window must be unable to show any session but this one.
namespace qs::WindowTypingGuard {

// The controlling terminals ("/dev/pts/N") of every process below `owner`
// (the owner's own is not counted). Processes that vanish meanwhile are skipped.
std::set<std::string> descendantTtys(pid_t owner);

// True when the session's process match is exact and the one controlling
// terminal below `owner`, the process that owns the window, is the session's own.
bool allows(const SessionInfo& session, pid_t owner);
bool allows(const ClaudeProcess& process, bool processExact, pid_t owner);

}  // namespace qs::WindowTypingGuard
