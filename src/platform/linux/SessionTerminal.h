#pragma once

#include <sys/types.h>

#include <optional>

#include "core/SessionInfo.h"

// Which process is a session's terminal, as the window routes (raising,
// typing) see it. Main thread or any; reads /proc only.
namespace qs::SessionTerminal {

// The process's terminalPid, when it names a running process other than
// this program. A session that Quillstone's headless prompt runner started
// has Quillstone itself as its terminal: that is no terminal to raise or to
// type into (its windows are the panel's), so the fallbacks run instead.
std::optional<pid_t> pid(const ClaudeProcess& process);

}  // namespace qs::SessionTerminal
