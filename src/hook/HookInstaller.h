#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `quillstone-hook install|uninstall`: our hooks in Claude Code's user settings.
namespace qs::HookInstaller {

// Single-quoted for a POSIX shell ('\'' for an embedded quote).
std::string shellQuote(const std::string& word);

// The words a POSIX shell would make of a simple command (quotes and
// backslashes honoured; no expansions).
std::vector<std::string> shellWords(const std::string& command);

// One hook of ours: the Claude Code hook event and the command it runs.
struct Entry {
  std::string event;
  std::string command;
  int timeout = 0;  // seconds Claude Code lets the hook run; 0 leaves its default
};

// How long a permission request stays answerable from the panel: the hook
// waits for the panel's decision while the terminal's dialog shows.
inline constexpr int kPermissionTimeoutSeconds = 86400;

// Our hooks, one row per event: Notification and PermissionRequest run
// `notify` with the inbox directory (PermissionRequest with a timeout of
// kPermissionTimeoutSeconds), SessionStart runs `session` with the directory
// of session records.
std::vector<Entry> entries(const std::string& executable, const std::string& inboxDirectory,
                           const std::string& recordsDirectory);

// The hook command: "<hook executable> notify <inbox directory>", quoted.
std::string hookCommand(const std::string& executable, const std::string& inboxDirectory);
// "<hook executable> session <records directory>", quoted.
std::string sessionCommand(const std::string& executable, const std::string& recordsDirectory);

// True for a command that runs some quillstone-hook, wherever it was installed from.
bool isHookCommand(const std::string& command);

// ~/.claude/settings.json.
std::string claudeSettingsPath();

// The largest settings file read; a larger one is refused.
inline constexpr std::size_t kMaxSettingsBytes = 16 << 20;

// The settings text with exactly `wanted` as our hooks: a group
// {"matcher": "", "hooks": [{"type": "command", "command": ..., "timeout": ...}]} appended to
// each event's array, older copies of ours removed first. Every byte outside
// what is added or removed stays as it was, and the added text follows the
// file's indentation. None, with `error` set, when the text is no JSON object
// (or is nested too deeply), or "hooks" or an event's entry has the wrong
// shape. `changed` is false when the text already had exactly these hooks.
std::optional<std::string> withHooks(std::string_view text, const std::vector<Entry>& wanted, bool& changed,
                                     std::string& error);

// The settings text without any hook of ours; a group, an event or "hooks"
// left empty by that goes too, so it undoes withHooks byte for byte. Same
// failures as withHooks; `changed` is false when there was none of ours.
std::optional<std::string> withoutHooks(std::string_view text, bool& changed, std::string& error);

// Adds (or replaces older copies of) the hooks; exit status, messages on out/err.
int install(const std::string& settingsPath, const std::vector<Entry>& wanted, std::ostream& out,
            std::ostream& err);

// Removes every hook of ours; exit status, messages on out/err.
int uninstall(const std::string& settingsPath, std::ostream& out, std::ostream& err);

}  // namespace qs::HookInstaller
