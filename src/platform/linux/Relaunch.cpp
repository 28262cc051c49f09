#include "platform/Relaunch.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace qs::Relaunch {

namespace {

constexpr const char kDeleted[] = " (deleted)";

std::string linkTarget() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

std::string executablePath() {
  std::string path = linkTarget();
  const std::size_t suffix = sizeof kDeleted - 1;
  if (path.size() > suffix && path.compare(path.size() - suffix, suffix, kDeleted) == 0)
    path.resize(path.size() - suffix);
  return path;
}

std::string exec(const std::vector<std::string>& argv) {
  if (argv.empty()) return "no arguments to start with";
  // The path runs an upgraded binary; /proc/self/exe still reaches the old
  // one when nothing is left at that path.
  std::string file = executablePath();
  if (file.empty() || ::access(file.c_str(), X_OK) != 0) file = "/proc/self/exe";
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Libraries open descriptors without O_CLOEXEC; none of them may leak into the new start.
  ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(file.c_str(), args.data());
  return "cannot start " + file + ": " + std::strerror(errno);
}

}  // namespace qs::Relaunch
