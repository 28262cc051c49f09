#pragma once

#include <optional>
#include <string>
#include <string_view>

// `quillstone-hook notify`: turns one Claude Code hook event into an inbox file.
namespace qs::HookNotify {

struct Request {
  std::string sessionId;
  std::optional<std::string> message;
  std::optional<std::string> toolName;   // a PermissionRequest's tool_name
  std::optional<std::string> toolInput;  // its tool_input, as compact JSON text
};

// The permission request the event stands for, if it is one. Escaped lone
// surrogates in the event read as U+FFFD; invalid UTF-8 makes it none.
std::optional<Request> permissionRequest(std::string_view eventJson);

// The inbox file's text, one JSON object and a line feed, at most
// NotificationWatcher::kMaxRequestBytes long: long strings of the tool input
// are cut (at a character boundary) until it fits; failing that the tool
// input, then the message, is left out. None when even the session id alone
// does not fit.
std::optional<std::string> inboxText(const Request& request);

// "<session id reduced to [A-Za-z0-9_-]>.json": one file per session.
std::string inboxFileName(const std::string& sessionId);

// Writes `bytes` as directory/name atomically (temporary name, then rename),
// mode 0600, creating the directory 0700 when missing. False when anything failed.
bool writePrivateFile(const std::string& directory, const std::string& name, const std::string& bytes);

// Writes the request with writePrivateFile.
bool writeRequest(const std::string& inboxDirectory, const Request& request);

// Reads stdin until end of file, bounded in size (1 MiB) and time (2 s), so
// Claude Code never waits on us; false when it is too large or too slow.
bool readInput(std::string& out);

// Reads stdin (bounded in size and time) and writes at most one file. Never fails.
void run(const std::string& inboxDirectory);

// Writes `bytes` as `directory/name` through a temporary name and a rename,
// mode 0600 in a 0700 directory made as needed; false when any step fails.
bool writePrivateFile(const std::string& directory, const std::string& name, const std::string& bytes);

// Reads standard input until end of file, within the hook's size and time
// limits; false when it is too large or too slow (the excess is drained).
bool readInput(std::string& out);

}  // namespace qs::HookNotify
