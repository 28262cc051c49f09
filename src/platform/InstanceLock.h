#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qs {

// One running panel per user and configuration directory: an exclusive
// flock on a file inside the configuration directory itself, held for the
// life of the process (the kernel drops it when the process ends). The lock
// lives on the directory's inode, so every launch of that configuration finds
// it whatever its environment says (XDG_RUNTIME_DIR set or not, the directory
// reached through another spelling or a symlink).
class InstanceLock {
 public:
  enum class Outcome { acquired, heldElsewhere, unavailable };

  // The lock file of a configuration directory.
  static std::string lockPath(const std::string& configDirectory);

  // Tries the lock at path, creating its directory. `unavailable` (the file
  // cannot be opened) lets the caller run unguarded rather than refuse to start.
  static std::pair<Outcome, std::unique_ptr<InstanceLock>> acquire(const std::string& path);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  const std::string& path() const { return path_; }

 private:
  InstanceLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace qs
