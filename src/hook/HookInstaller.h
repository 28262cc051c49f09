#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// `quillstone-hook install|uninstall`: our hooks in Claude Code's user settings.
namespace qs::HookInstaller {

// Single-quoted for a POSIX shell ('\'' for an embedded quote).
std::string shellQuote(const std::string& word);

// The words a POSIX shell would make of a simple command (quotes and
// backslashes honoured; no expansions).
std::vector<std::string> shellWords(const std::string& command);

// One hook of ours: the event Claude Code runs it on, the quillstone-hook
// subcommand it runs and the whole shell command.
struct Entry {
  std::string event;
  std::string subcommand;
  std::string command;
};

// The hook command: "<hook executable> notify <inbox directory>", quoted.
std::string hookCommand(const std::string& executable, const std::string& inboxDirectory);

// "<hook executable> session <records directory>", quoted.
std::string sessionCommand(const std::string& executable, const std::string& recordsDirectory);

// Ours: Notification runs `notify`, SessionStart runs `session`.
std::vector<Entry> entries(const std::string& executable, const std::string& inboxDirectory,
                           const std::string& recordsDirectory);

// True for a command that runs some quillstone-hook's `subcommand`, wherever it was installed from.
bool isHookCommand(const std::string& command, const std::string& subcommand = "notify");

// ~/.claude/settings.json.
std::string claudeSettingsPath();

// Adds each entry (or replaces an older copy of it) under its event, leaving
// an entry already in place untouched; exit status, messages on out/err.
int install(const std::string& settingsPath, const std::vector<Entry>& ours, std::ostream& out, std::ostream& err);

// Removes every copy of every hook of ours; exit status, messages on out/err.
int uninstall(const std::string& settingsPath, std::ostream& out, std::ostream& err);

}  // namespace qs::HookInstaller
