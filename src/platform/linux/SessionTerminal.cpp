#include "platform/linux/SessionTerminal.h"

#include <unistd.h>

#include "platform/linux/ProcInfo.h"

namespace qs::SessionTerminal {

std::optional<pid_t> pid(const ClaudeProcess& process) {
  if (!process.terminalPid) return std::nullopt;
  const pid_t terminal = *process.terminalPid;
  if (terminal == getpid() || !ProcInfo::isRunning(terminal)) return std::nullopt;
  return terminal;
}

}  // namespace qs::SessionTerminal
