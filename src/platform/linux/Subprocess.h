#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Starting outside programs from an argument vector (never through a shell)
// with posix_spawn: standard descriptors as given, every other descriptor of
// this program closed in the child, default signal dispositions and mask.
namespace qs::Subprocess {

struct Options {
  // Directory the child starts in; none keeps this program's.
  std::optional<std::string> workingDirectory;
  // Whole environment as "NAME=value" entries; none inherits this program's.
  std::optional<std::vector<std::string>> environment;
  // Descriptors for the child's 0, 1 and 2; -1 means the null device.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  // Look argv[0] up on PATH when it holds no "/".
  bool searchPath = false;
  // Start the child in a session of its own (detached from our terminal and process group).
  bool newSession = false;
};

struct Started {
  pid_t pid = -1;  // > 0 when the child runs
  int error = 0;   // errno of the failed start otherwise
};

Started start(const std::vector<std::string>& argv, const Options& options);

struct Captured {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
};

// Runs argv (looked up on PATH), collects standard output (at most 1 MiB)
// and waits for the end. A child still running after `timeoutSeconds` is
// killed (it is ours). None when it cannot start.
std::optional<Captured> capture(const std::vector<std::string>& argv, double timeoutSeconds = 5);

// Starts argv (looked up on PATH) in a session of its own with null standard
// streams and reaps it on a thread of its own; never waits. True when it started.
bool spawnDetached(const std::vector<std::string>& argv);

}  // namespace qs::Subprocess
