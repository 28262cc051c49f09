#include "platform/FileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qs {

namespace {
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
}

FileWatch::FileWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FileWatch::add(const std::string& directory) {
  if (fd_ < 0 || directory.empty()) return false;
  const int wd = inotify_add_watch(fd_, directory.c_str(), kMask);
  if (wd < 0) return false;
  // The kernel watches inodes: a second path to a watched directory gets the
  // same descriptor, and the newer path is the one events are told under.
  auto it = byWatch_.find(wd);
  if (it != byWatch_.end() && it->second != directory) {
    byPath_.erase(it->second);
    it->second = directory;
  } else if (it == byWatch_.end()) {
    byWatch_.emplace(wd, directory);
  }
  byPath_[directory] = wd;
  return true;
}

void FileWatch::remove(const std::string& directory) {
  auto it = byPath_.find(directory);
  if (it == byPath_.end() || fd_ < 0) return;
  // The kernel answers with IN_IGNORED, which reports the loss.
  inotify_rm_watch(fd_, it->second);
}

void FileWatch::forget(int wd, Batch& batch) {
  auto it = byWatch_.find(wd);
  if (it == byWatch_.end()) return;
  batch.lost.push_back(it->second);
  byPath_.erase(it->second);
  byWatch_.erase(it);
}

FileWatch::Batch FileWatch::read() {
  Batch batch;
  if (fd_ < 0) return batch;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof(inotify_event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        batch.overflowed = true;
        continue;
      }
      if (event.mask & IN_IGNORED) {
        forget(event.wd, batch);
        continue;
      }
      if (event.mask & IN_MOVE_SELF) {
        // Events after a rename would name the old path; end the watch now.
        if (byWatch_.count(event.wd)) inotify_rm_watch(fd_, event.wd);
        forget(event.wd, batch);
        continue;
      }
      if (event.mask & IN_DELETE_SELF) continue;  // IN_IGNORED follows
      auto dir = byWatch_.find(event.wd);
      if (dir == byWatch_.end() || event.len == 0) continue;
      Event e;
      e.directory = dir->second;
      e.name = name;  // the kernel pads the name with NULs
      e.isDirectory = (event.mask & IN_ISDIR) != 0;
      e.entriesChanged = (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0;
      batch.events.push_back(std::move(e));
    }
  }
  return batch;
}

}  // namespace qs
