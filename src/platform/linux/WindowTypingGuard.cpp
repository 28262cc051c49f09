#include "platform/linux/WindowTypingGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/ProcInfo.h"

namespace qs::WindowTypingGuard {

namespace {

struct StatLine {
  pid_t ppid = 0;
  unsigned long long ttyNr = 0;
};

// Fields 4 and 7 of /proc/PID/stat; the command name before them may hold spaces and parentheses.
std::optional<StatLine> readStat(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  const char* end = std::strrchr(buf, ')');
  if (!end) return std::nullopt;
  char state = 0;
  int ppid = 0, pgrp = 0, session = 0;
  unsigned long long tty = 0;
  if (std::sscanf(end + 1, " %c %d %d %d %llu", &state, &ppid, &pgrp, &session, &tty) != 5) return std::nullopt;
  return StatLine{static_cast<pid_t>(ppid), tty};
}

}  // namespace

std::set<std::string> descendantTtys(pid_t owner) {
  std::multimap<pid_t, std::pair<pid_t, unsigned long long>> children;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* entry = readdir(dir)) {
      char* endp = nullptr;
      long pid = std::strtol(entry->d_name, &endp, 10);
      if (pid <= 0 || *endp) continue;
      if (auto st = readStat(pid)) children.emplace(st->ppid, std::pair{pid_t(pid), st->ttyNr});
    }
    closedir(dir);
  }
  std::set<std::string> ttys;
  std::vector<pid_t> pending{owner};
  std::set<pid_t> seen{owner};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      const auto [pid, ttyNr] = it->second;
      if (!seen.insert(pid).second) continue;
      pending.push_back(pid);
      if (ttyNr == 0) continue;
      // A tty that is no pseudo-terminal still counts: it is one more place typing could land.
      ttys.insert(ProcInfo::ttyPathFromDevice(ttyNr).value_or("tty:" + std::to_string(ttyNr)));
    }
  }
  return ttys;
}

bool allows(const ClaudeProcess& process, bool processExact, pid_t owner) {
  if (!processExact || !process.tty || owner <= 1) return false;
  const auto ttys = descendantTtys(owner);
  return ttys.size() == 1 && *ttys.begin() == *process.tty;
}

bool allows(const SessionInfo& session, pid_t owner) {
  return session.process && allows(*session.process, session.processExact, owner);
}

}  // namespace qs::WindowTypingGuard
