#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Settings.h"

// Locating Claude Code's `claude` executable. Its command line is
// core/PromptArguments.h; running it is platform/PromptRunner.h.
namespace qs::ClaudeBinary {

// Fixed places tried after the claudeBinary setting, in order. "~" stands for
// the home directory; the nvm entry's "*" means the newest installed version.
// resolve tries each directory of PATH after these.
const std::vector<std::string>& candidates();

// The path (with "~" expanded, symlinks kept as found) of an executable
// regular file named by claudeBinary, else by the candidates; none otherwise.
std::optional<std::string> resolve(const Settings& settings);
// The same with another candidate list (PATH still searched last).
std::optional<std::string> resolve(const Settings& settings, const std::vector<std::string>& candidateList);

}  // namespace qs::ClaudeBinary
