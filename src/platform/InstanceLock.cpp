#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace qs {

std::string InstanceLock::lockPath(const std::string& directory, const std::string& configDirectory) {
  // FNV-1a of the configuration directory: one lock per directory, a safe file name.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : configDirectory) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, "quillstone-%016llx.lock", (unsigned long long)h);
  return directory + "/" + name;
}

std::string InstanceLock::lockDirectory(const std::string& configDirectory) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
  }
  return configDirectory;
}

std::pair<InstanceLock::Outcome, std::unique_ptr<InstanceLock>> InstanceLock::acquire(
    const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {Outcome::unavailable, nullptr};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return {err == EWOULDBLOCK ? Outcome::heldElsewhere : Outcome::unavailable, nullptr};
  }
  // The holder's pid, for whoever wonders which process it is.
  if (::ftruncate(fd, 0) == 0) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    (void)!::write(fd, pid.data(), pid.size());
  }
  return {Outcome::acquired, std::unique_ptr<InstanceLock>(new InstanceLock(fd, path))};
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qs
