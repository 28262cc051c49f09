#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parts of a headless prompt run that need no process: the argument
// list, checking the session id before it reaches a command line, the
// child's PATH, and the text a finished run reports. Locating `claude` is
// core/ClaudeBinary.h; running it is platform/PromptRunner.h.
namespace qs::PromptArguments {

// "-p", "--resume", id, "--fork-session", "--permission-mode", mode, "--", prompt.
std::vector<std::string> buildArguments(const std::string& prompt, const std::string& sessionId,
                                        const std::string& permissionMode);


// Why `sessionId` cannot be passed to "--resume": empty, beginning with "-"
// (it would read as an option), or holding anything but ASCII letters,
// digits, "-", "_" and ".". None when it is fine.
std::optional<std::string> sessionIdProblem(const std::string& sessionId);

// The child's PATH: the directory holding `executable`, "/usr/local/bin",
// "/opt/homebrew/bin", ~/.local/bin, then the inherited PATH or "/usr/bin:/bin".
std::string childPath(const std::string& executable, const std::optional<std::string>& inheritedPath);

// The completion text of a run that ended with `exitStatus` and wrote
// `standardError` (the last 64 KiB of its standard output and error, as
// they came): none on status 0; otherwise the last 200
// characters of the trimmed text, or "claude exited with status N" when empty.
std::optional<std::string> runOutcome(int exitStatus, std::string_view standardError);

inline constexpr const char* binaryNotFoundText =
    "claude binary not found \u2014 set \"claudeBinary\" in settings.json";
inline constexpr const char* launchFailedPrefix = "failed to launch claude: ";
inline constexpr std::size_t standardErrorLimit = 65536;

}  // namespace qs::PromptArguments
