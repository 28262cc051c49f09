#include "platform/linux/ProcInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace qs::ProcInfo {

namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > 65536) break;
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
