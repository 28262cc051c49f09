#include "core/TerminalFilter.h"

#include <algorithm>

#include "core/Text.h"

namespace qs::TerminalFilter {

namespace {

bool terminalPasses(const std::string& terminalName, const std::vector<std::string>& terminals) {
  const std::string name = Text::lowercased(terminalName);
  if (name == kOwnTerminal) return true;
  return std::any_of(terminals.begin(), terminals.end(),
                     [&](const std::string& t) { return name.find(t) != std::string::npos; });
}

}  // namespace

bool keepsSession(const SessionInfo& session, const std::vector<std::string>& terminals, Instant now) {
  if (session.process && session.process->terminalName)
    return terminalPasses(*session.process->terminalName, terminals);
  return now - session.lastActivityAt < 1800;
}

bool keepsOrphan(const ClaudeProcess& process, const std::vector<std::string>& terminals) {
  return process.terminalName && terminalPasses(*process.terminalName, terminals);
}

void apply(std::vector<SessionInfo>& sessions, std::vector<ClaudeProcess>& orphans,
           const std::vector<std::string>& terminals, Instant now) {
  if (terminals.empty()) return;
  std::erase_if(sessions, [&](const SessionInfo& s) { return !keepsSession(s, terminals, now); });
  std::erase_if(orphans, [&](const ClaudeProcess& p) { return !keepsOrphan(p, terminals); });
}

}  // namespace qs::TerminalFilter
