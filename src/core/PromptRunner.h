#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Settings.h"

// Locating Claude Code's `claude` executable and the command line of a
// headless follow-up prompt. Running it lives in platform/PromptRunner.h.
namespace qs::PromptRunner {

// Fixed places tried after the claudeBinary setting, in order. "~" stands for
// the home directory; the nvm entry's "*" means the newest installed version.
// resolveClaudeBinary tries each directory of PATH after these.
const std::vector<std::string>& binaryCandidates();

// The path (with "~" expanded, symlinks kept as found) of an executable
// regular file named by claudeBinary, else by the candidates; none otherwise.
std::optional<std::string> resolveClaudeBinary(const Settings& settings);
// The same with another candidate list (PATH still searched last).
std::optional<std::string> resolveClaudeBinary(const Settings& settings, const std::vector<std::string>& candidates);

// "-p", "--resume", id, "--fork-session", "--permission-mode", mode, "--", prompt.
std::vector<std::string> buildArguments(const std::string& prompt, const std::string& sessionId,
                                        const std::string& permissionMode);

}  // namespace qs::PromptRunner
