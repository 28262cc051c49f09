#pragma once

#include <string>
#include <vector>

// Starting this program again in place of the running one.
namespace qs::Relaunch {

// The file this program runs from. After an upgrade replaced it, the path it
// was started from (the new file), not the deleted one. Empty when unknown.
std::string executablePath();

// Replaces this process (same pid and environment) with a fresh start of the
// program with `argv`. Every descriptor is marked close-on-exec first, so the
// caller must already have released what the new start takes again (the
// instance lock). Returns only on failure, with the reason.
std::string exec(const std::vector<std::string>& argv);

}  // namespace qs::Relaunch
