#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// What an install made beside its hook groups, so that the uninstall takes
// away exactly that: the containers it created ("hooks", "hooks/Notification")
// and what the containers it found empty held between their brackets ("" is
// the top level). Kept beside the settings file; without one, an uninstall
// removes every container that held only hooks of ours.
struct InstallRecord {
  bool createdFile = false;  // the settings file did not exist before
  std::vector<std::string> created;
  std::vector<std::pair<std::string, std::string>> blanks;

  std::string toJson() const;
  // None for text that is no record (a record is never trusted to be whole).
  static std::optional<InstallRecord> fromJson(std::string_view text);
};

// The settings text with exactly `wanted` as our hooks: a group
// {"matcher": "", "hooks": [{"type": "command", "command": ..., "timeout": ...}]} appended to
// each event's array, older copies of ours removed first. Every byte outside
// what is added or removed stays as it was, and the added text follows the
// file's indentation. None, with `error` set, when the text is no JSON object
// (or is nested too deeply), or "hooks" or an event's entry has the wrong
// shape. `changed` is false when the text already had exactly these hooks.
// Older copies are removed as `previous` says (see withoutHooks); `made`,
// when given and the text changed, receives what this install made.
std::optional<std::string> withHooks(std::string_view text, const std::vector<Entry>& wanted, bool& changed,
                                     std::string& error, const InstallRecord* previous = nullptr,
                                     InstallRecord* made = nullptr);

// The settings text without any hook of ours. With the record of the
// install, a container goes only when that install created it and it holds
// nothing else, and a container left empty gets back what it held, so this
// undoes withHooks byte for byte. Without a record, an event or "hooks" that
// held only ours goes; so it does with a record that names a container the
// text no longer has (the user's edits outdated it). Same failures as withHooks; `changed` is false when
// there was none of ours.
std::optional<std::string> withoutHooks(std::string_view text, bool& changed, std::string& error,
                                        const InstallRecord* record = nullptr);

// Where install keeps its record for `settingsPath`: beside it.
std::string recordPath(const std::string& settingsPath);

// Adds (or replaces older copies of) the hooks; exit status, messages on out/err.
int install(const std::string& settingsPath, const std::vector<Entry>& wanted, std::ostream& out,
            std::ostream& err);

// Removes every hook of ours, and the settings file itself when install
// created it and nothing else was added since; exit status, messages on out/err.
int uninstall(const std::string& settingsPath, std::ostream& out, std::ostream& err);

}  // namespace qs::HookInstaller
