#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// `quillstone-hook install|uninstall`: the Notification hook in Claude Code's user settings.
namespace qs::HookInstaller {

// Single-quoted for a POSIX shell ('\'' for an embedded quote).
std::string shellQuote(const std::string& word);

// The words a POSIX shell would make of a simple command (quotes and
// backslashes honoured; no expansions).
std::vector<std::string> shellWords(const std::string& command);

// The hook command: "<hook executable> notify <inbox directory>", quoted.
std::string hookCommand(const std::string& executable, const std::string& inboxDirectory);

// True for a command that runs some quillstone-hook's `notify`, wherever it was installed from.
bool isHookCommand(const std::string& command);

// ~/.claude/settings.json.
std::string claudeSettingsPath();

// Adds (or replaces an older copy of) the hook; exit status, messages on out/err.
int install(const std::string& settingsPath, const std::string& command, std::ostream& out, std::ostream& err);

// Removes every copy of the hook; exit status, messages on out/err.
int uninstall(const std::string& settingsPath, std::ostream& out, std::ostream& err);

}  // namespace qs::HookInstaller
