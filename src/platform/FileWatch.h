#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qs {

// Watches directories for changes to their entries (inotify on Linux). Not
// thread-safe: one owner, one thread. Nothing is delivered by itself: the
// owner polls fd() (a QSocketNotifier, poll) and calls read().
class FileWatch {
 public:
  struct Event {
    std::string directory;  // the watched directory, as it was added
    std::string name;       // the entry inside it
    bool isDirectory = false;
    // The entry came or went (created, deleted, renamed); otherwise its
    // contents or attributes changed.
    bool entriesChanged = false;
  };

  struct Batch {
    std::vector<Event> events;
    // The kernel dropped events: anything under any watch may have changed.
    bool overflowed = false;
    // Watches that ended (by remove(), or because the directory was deleted,
    // renamed or unmounted), once each. A renamed directory is still watched
    // by the kernel under its new name, but its events would carry the old
    // path, so it is ended here and reported too.
    std::vector<std::string> lost;
  };

  // valid() is false when the system gives no watch instance (none left, or
  // no inotify); every add() then fails.
  FileWatch();
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Readable when events are queued; -1 when invalid.
  int fd() const { return fd_; }

  // Starts watching the entries of `directory` (a symbolic link to one is
  // followed). Adding a watched directory again is harmless. False when it
  // cannot be watched: missing, not a directory, no access, or the user's
  // watch limit reached.
  bool add(const std::string& directory);
  // Ends the watch of `directory`; it is reported in `lost` by a later read().
  void remove(const std::string& directory);
  bool watching(const std::string& directory) const { return byPath_.count(directory) != 0; }
  std::size_t count() const { return byPath_.size(); }

  // Everything queued now, without blocking.
  Batch read();

 private:
  void forget(int wd, Batch& batch);

  int fd_ = -1;
  std::map<int, std::string> byWatch_;
  std::map<std::string, int> byPath_;
};

}  // namespace qs
