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

// Writes the request atomically (temporary name, then rename), mode 0600,
// creating the directory 0700 when missing. False when anything failed.
bool writeRequest(const std::string& inboxDirectory, const Request& request);

// Reads stdin (bounded in size and time) and writes at most one file. Never fails.
void run(const std::string& inboxDirectory);

}  // namespace qs::HookNotify
