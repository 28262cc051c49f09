#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace qs {

std::string InstanceLock::lockPath(const std::string& configDirectory) {
  return configDirectory + "/instance.lock";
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
