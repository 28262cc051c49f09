#pragma once

#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/SessionInfo.h"

// Which sessions and orphan processes the panel shows when the user limits it
// to some terminals (Settings::terminals, stored in lower case).
namespace qs::TerminalFilter {

// Sessions started by our own headless runner report this terminal name and always pass.
inline constexpr const char* kOwnTerminal = "hollow";

// A session with a terminal passes when that terminal is ours or names one of `terminals`;
// one without passes while its transcript changed less than 1800 s before `now`.
bool keepsSession(const SessionInfo& session, const std::vector<std::string>& terminals, Instant now);

// An orphan passes only with a terminal that is ours or names one of `terminals`.
bool keepsOrphan(const ClaudeProcess& process, const std::vector<std::string>& terminals);

// Drops what does not pass, keeping order. An empty `terminals` list keeps everything.
void apply(std::vector<SessionInfo>& sessions, std::vector<ClaudeProcess>& orphans,
           const std::vector<std::string>& terminals, Instant now);

}  // namespace qs::TerminalFilter
