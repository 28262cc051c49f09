#include "platform/SessionRecords.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <optional>

#include "core/Paths.h"
#include "core/ProcStat.h"

namespace qs::SessionRecords {

namespace {

// A record is a few hundred bytes; anything far larger is not one.
constexpr off_t kMaxRecordSize = 64 * 1024;
// A hook that died between creating and renaming its file leaves the temporary
// name behind; one this old is no longer being written.
constexpr time_t kStaleTemporarySeconds = 60;

std::optional<std::int32_t> pidOfName(std::string_view name) {
  constexpr std::string_view kSuffix = ".json";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - kSuffix.size());
  if (digits.front() < '1' || digits.front() > '9') return std::nullopt;
  std::int32_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

// Reads a regular file of ours without following a link or blocking on a FIFO.
std::optional<std::string> readOwnFile(int dirFd, const char* name) {
  int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && st.st_size <= kMaxRecordSize) {
    out.emplace();
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) out.reset();
      if (n <= 0) break;
      out->append(buf, static_cast<std::size_t>(n));
      if (out->size() > static_cast<std::size_t>(kMaxRecordSize)) {
        out.reset();
        break;
      }
    }
  }
  close(fd);
  return out;
}

bool isOwnFile(int dirFd, const char* name, struct stat& st) {
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid();
}

}  // namespace

std::vector<SessionRecord> read() { return read(Paths::sessionRecordsDirectory()); }

std::vector<SessionRecord> read(const std::string& directory) {
  std::vector<SessionRecord> records;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return records;
  const int dirFd = dirfd(dir);
  const time_t now = time(nullptr);
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    struct stat st {};
    auto pid = pidOfName(name);
    if (!pid) {
      if (name.starts_with(".quillstone-hook-") && name.ends_with(".tmp") && isOwnFile(dirFd, entry->d_name, st) &&
          now - st.st_mtim.tv_sec > kStaleTemporarySeconds)
        unlinkat(dirFd, entry->d_name, 0);
      continue;
    }
    if (!isOwnFile(dirFd, entry->d_name, st)) continue;
    auto process = ProcStat::read(*pid);
    bool alive = process && process->uid == getuid();
    std::optional<SessionRecord> record;
    if (alive)
      if (auto text = readOwnFile(dirFd, entry->d_name)) record = SessionRecord::parse(*text);
    if (record && record->pid == *pid && record->startTime == process->startTime) {
      records.push_back(std::move(*record));
      continue;
    }
    // Gone, or the pid now names another process. A record that cannot be
    // read yet belongs to a live process of ours stays: its next start replaces it.
    if (!alive || (record && record->pid == *pid)) unlinkat(dirFd, entry->d_name, 0);
  }
  closedir(dir);
  return records;
}

}  // namespace qs::SessionRecords
