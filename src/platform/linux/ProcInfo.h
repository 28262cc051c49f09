#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>

// Small reads of /proc about one process of this machine, for the terminal
// actions. Every failure (process gone, no permission) gives none.
namespace qs::ProcInfo {

// Parent pid (field 4 of /proc/PID/stat).
std::optional<pid_t> parentOf(pid_t pid);

// True while the process exists and is not a zombie.
bool isRunning(pid_t pid);

// The kernel task name (/proc/PID/comm, without the line feed).
std::optional<std::string> taskName(pid_t pid);

// "/dev/pts/N" of the controlling terminal, decoded from field 7 of /proc/PID/stat.
std::optional<std::string> controllingTty(pid_t pid);

// Target of /proc/PID/exe, when it still names an existing file.
std::optional<std::string> executable(pid_t pid);

// Start time in clock ticks after boot (field 22 of /proc/PID/stat): with the
// pid it names one process, whatever pid reuse happens later.
std::optional<unsigned long long> startTime(pid_t pid);

// True when the process's group is the foreground group of its controlling
// terminal (field 5 equals field 8 of /proc/PID/stat): what is typed into
// that terminal reaches it. False without a terminal or on failure.
bool inForeground(pid_t pid);

// True when the process runs with this program's real uid (owner of /proc/PID).
bool ownedByUs(pid_t pid);

// The environment of a process of ours (/proc/PID/environ, at most 256 KiB),
// as its NUL-separated "NAME=value" block. None for another user's process.
std::optional<std::string> environment(pid_t pid);

// True when `ancestor` is `pid` or one of its ancestors (at most 64 steps up).
bool isAncestorOrSelf(pid_t ancestor, pid_t pid);

// The controlling terminals ("/dev/pts/N") of the descendants of `pid`,
// itself excluded, found by one pass over /proc.
std::set<std::string> descendantTtys(pid_t pid);

// Decodes a tty_nr value: pseudo-terminals (majors 136..143) as /dev/pts/N.
std::optional<std::string> ttyPathFromDevice(unsigned long long ttyNr);

}  // namespace qs::ProcInfo
