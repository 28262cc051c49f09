#include "platform/linux/ProcInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace qs::ProcInfo {

namespace {

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit = 65536) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) break;
  }
  close(fd);
  return out;
}

// The fields after the command name of /proc/PID/stat; the name itself may
// hold spaces and parentheses, so it ends at the last ")".
std::optional<std::vector<std::string>> statFields(pid_t pid) {
  auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(text->substr(close + 1));
  std::vector<std::string> fields;  // fields[0] is the state (field 3)
  std::string f;
  while (in >> f) fields.push_back(f);
  if (fields.size() < 5) return std::nullopt;
  return fields;
}

}  // namespace

std::optional<pid_t> parentOf(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto fields = statFields(pid);
  if (!fields) return std::nullopt;
  char* end = nullptr;
  long ppid = std::strtol((*fields)[1].c_str(), &end, 10);
  if (!end || *end) return std::nullopt;
  return static_cast<pid_t>(ppid);
}

bool isRunning(pid_t pid) {
  if (pid <= 0) return false;
  auto fields = statFields(pid);
  return fields && (*fields)[0] != "Z" && (*fields)[0] != "X";
}

std::optional<std::string> taskName(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto text = readSmallFile("/proc/" + std::to_string(pid) + "/comm");
  if (!text) return std::nullopt;
  if (!text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

std::optional<std::string> ttyPathFromDevice(unsigned long long ttyNr) {
  unsigned long long major = (ttyNr >> 8) & 0xfff;
  unsigned long long minor = (ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00);
  if (major < 136 || major > 143) return std::nullopt;
  return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
}

std::optional<std::string> controllingTty(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto fields = statFields(pid);
  if (!fields) return std::nullopt;
  char* end = nullptr;
  unsigned long long nr = std::strtoull((*fields)[4].c_str(), &end, 10);
  if (!end || *end || nr == 0) return std::nullopt;
  return ttyPathFromDevice(nr);
}

std::optional<unsigned long long> startTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto fields = statFields(pid);
  if (!fields || fields->size() < 20) return std::nullopt;
  char* end = nullptr;
  unsigned long long ticks = std::strtoull((*fields)[19].c_str(), &end, 10);
  if (!end || *end) return std::nullopt;
  return ticks;
}

bool inForeground(pid_t pid) {
  if (pid <= 0) return false;
  auto fields = statFields(pid);
  if (!fields || fields->size() < 6) return false;
  long group = std::strtol((*fields)[2].c_str(), nullptr, 10);
  long foreground = std::strtol((*fields)[5].c_str(), nullptr, 10);
  return group > 0 && group == foreground;
}

bool ownedByUs(pid_t pid) {
  if (pid <= 0) return false;
  struct stat st;
  return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == getuid();
}

std::optional<std::string> environment(pid_t pid) {
  // Another user's environment is theirs, even where we could read it (root).
  if (!ownedByUs(pid)) return std::nullopt;
  constexpr std::size_t limit = 256 * 1024;
  auto text = readSmallFile("/proc/" + std::to_string(pid) + "/environ", limit);
  if (!text || text->size() > limit) return std::nullopt;
  return text;
}

bool isAncestorOrSelf(pid_t ancestor, pid_t pid) {
  if (ancestor <= 0) return false;
  std::optional<pid_t> current = pid;
  for (int hop = 0; hop < 64 && current && *current > 0; ++hop) {
    if (*current == ancestor) return true;
    if (*current == 1) return false;
    current = parentOf(*current);
  }
  return false;
}

namespace {

// Children of every thread of `pid` (/proc/PID/task/TID/children); none when
// the kernel offers no such file.
std::optional<std::vector<pid_t>> childrenOf(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<pid_t> out;
  bool any = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    auto text = readSmallFile(dir + "/" + e->d_name + "/children");
    if (!text) continue;
    any = true;
    std::istringstream in(*text);
    long child = 0;
    while (in >> child)
      if (child > 0) out.push_back(static_cast<pid_t>(child));
  }
  closedir(d);
  if (!any) return std::nullopt;
  return out;
}

void addTty(std::set<std::string>& out, unsigned long long tty) {
  if (tty == 0) return;
  if (auto path = ttyPathFromDevice(tty)) out.insert(*path);
  else out.insert("tty:" + std::to_string(tty));
}

unsigned long long ttyField(const std::vector<std::string>& fields) {
  return std::strtoull(fields[4].c_str(), nullptr, 10);
}

// The same from one pass over every process, where the children files are missing.
std::set<std::string> descendantTtysByScan(pid_t pid) {
  struct Row {
    pid_t ppid;
    unsigned long long tty;
  };
  std::map<pid_t, Row> table;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      long p = std::strtol(e->d_name, &end, 10);
      if (!end || *end || p <= 0) continue;
      auto fields = statFields(static_cast<pid_t>(p));
      if (!fields) continue;
      table[static_cast<pid_t>(p)] = {static_cast<pid_t>(std::strtol((*fields)[1].c_str(), nullptr, 10)),
                                      ttyField(*fields)};
    }
    closedir(d);
  }
  std::set<std::string> out;
  for (const auto& [p, row] : table) {
    if (p == pid || row.tty == 0) continue;
    pid_t up = row.ppid;
    for (int hop = 0; hop < 64 && up > 1 && up != pid; ++hop) {
      auto it = table.find(up);
      up = it == table.end() ? 0 : it->second.ppid;
    }
    if (up == pid) addTty(out, row.tty);
  }
  return out;
}

}  // namespace

std::set<std::string> descendantTtys(pid_t pid) {
  // Walking down from `pid` reads only its own tree, not the whole table.
  std::set<std::string> out;
  std::vector<pid_t> pending;
  auto first = childrenOf(pid);
  if (!first) return descendantTtysByScan(pid);
  pending = *first;
  std::set<pid_t> seen;
  while (!pending.empty() && seen.size() < 4096) {
    pid_t p = pending.back();
    pending.pop_back();
    if (!seen.insert(p).second) continue;
    if (auto fields = statFields(p)) addTty(out, ttyField(*fields));
    if (auto children = childrenOf(p)) pending.insert(pending.end(), children->begin(), children->end());
  }
  return out;
}

std::optional<std::string> executable(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  char buf[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<std::size_t>(n));
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

}  // namespace qs::ProcInfo
