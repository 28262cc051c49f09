#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qs {

// One running panel per user and configuration directory: an exclusive
// flock on a file named after the configuration directory, held for the
// life of the process (the kernel drops it when the process ends).
class InstanceLock {
 public:
  enum class Outcome { acquired, heldElsewhere, unavailable };

  // The lock file for a configuration directory inside `directory`.
  static std::string lockPath(const std::string& directory, const std::string& configDirectory);
  // $XDG_RUNTIME_DIR when it is an absolute directory, else the configuration directory.
  static std::string lockDirectory(const std::string& configDirectory);

  // Tries the lock at path. `unavailable` (the file cannot be opened) lets
  // the caller run unguarded rather than refuse to start.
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
