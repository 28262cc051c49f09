#pragma once

#include <optional>
#include <string>
#include <string_view>

// `quillstone-hook notify`: turns one Claude Code hook event into an inbox file.
namespace qs::HookNotify {

struct Request {
  std::string sessionId;
  std::optional<std::string> message;
};

// The permission request the event stands for, if it is one.
std::optional<Request> permissionRequest(std::string_view eventJson);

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

}  // namespace qs::HookNotify
