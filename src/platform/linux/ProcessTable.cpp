#include "platform/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <algorithm>
#include <mutex>

#include "core/Text.h"
#include "platform/linux/Subprocess.h"

namespace qs::ProcessTable {

namespace {

// The terminal walk of the process scanner looks this many ancestors up.
constexpr int kTerminalHops = 15;
// A process younger than this may still exec into claude and is read at each scan.
constexpr unsigned long long kYoungSeconds = 5;
// Every process is read again at least this often.
constexpr unsigned long long kFullPassSeconds = 60;

// Closes a descriptor on every path out of a scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// A /proc file of this kind is generated whole on the first read, so one
// read into a buffer larger than the file is all of it; a second call only
// to see end of file would cost a system call per process.
ssize_t readOnce(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n >= static_cast<ssize_t>(size)) return -1;  // longer than any stat line
    return n;
  }
}

template <typename Int>
bool parseField(std::string_view field, Int& out) {
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), out);
  return ec == std::errc() && end == field.data() + field.size();
}

// [[dd-]hh:]mm:ss, as procps prints elapsed time.
std::string formatEtime(unsigned long long t) {
  unsigned ss = static_cast<unsigned>(t % 60);
  t /= 60;
  unsigned mm = static_cast<unsigned>(t % 60);
  t /= 60;
  unsigned hh = static_cast<unsigned>(t % 24);
  unsigned long long dd = t / 24;
  char out[48];
  int n = 0;
  if (dd) n += std::snprintf(out + n, sizeof out - n, "%llu-", dd);
  if (dd || hh) n += std::snprintf(out + n, sizeof out - n, "%02u:", hh);
  std::snprintf(out + n, sizeof out - n, "%02u:%02u", mm, ss);
  return out;
}

// Runs of spaces reduced to one and none at the ends: the comm that parsing
// ps output would have produced.
std::string normalisedComm(std::string_view raw) {
  std::string comm;
  comm.reserve(raw.size());
  for (char c : raw) {
    if (c == ' ' && (comm.empty() || comm.back() == ' ')) continue;
    comm += c;
  }
  if (!comm.empty() && comm.back() == ' ') comm.pop_back();
  // A multi-byte name cut at 15 bytes can end in half a character.
  if (!Text::isValidUtf8(comm)) comm = Text::sanitizeUtf8(comm);
  return comm;
}

// The effective uid from /proc/PID/status ("Uid: real effective saved fs").
std::optional<std::uint32_t> effectiveUid(int procFd, std::int32_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/status", pid);
  Fd fd(openat(procFd, path, O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return std::nullopt;
  char buffer[4096];  // the Uid line comes early; the rest may be cut
  ssize_t n;
  do n = ::read(fd.fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  auto at = text.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  unsigned real = 0, effective = 0;
  std::string line(text.substr(at + 5, 64));
  if (std::sscanf(line.c_str(), "%u %u", &real, &effective) != 2) return std::nullopt;
  return effective;
}

// tty_nr of /proc/PID/stat as a device path: Unix98 pty slaves (majors
// 136-143), virtual consoles and serial ports (major 4).
std::optional<std::string> ttyPath(std::uint32_t ttyNr) {
  unsigned major = (ttyNr >> 8) & 0xfff;
  unsigned minor = (ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00);
  if (major >= 136 && major <= 143) return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
  if (major == 4 && minor < 64) return "/dev/tty" + std::to_string(minor);
  if (major == 4) return "/dev/ttyS" + std::to_string(minor - 64);
  return std::nullopt;
}

struct StatFields {
  std::uint32_t ttyNr = 0;
  unsigned long long startSeconds = 0;  // since boot
  unsigned long long start = 0;         // clock ticks after boot
  bool dead = false;  // zombie or dead: exited, not yet reaped
};

struct Clock {
  long hz = 100;
  unsigned long long uptime = 0;
  static Clock now() {
    Clock c;
    c.hz = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
    // /proc/uptime and the start times in /proc/PID/stat both count boot time
    // (suspend included), so elapsed time comes out as ps reports it.
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    c.uptime = static_cast<unsigned long long>(boot.tv_sec);
    return c;
  }
};

// One /proc/PID/stat line into the ps columns it holds (all but the uid).
bool parseStat(std::string_view text, std::int32_t pid, const Clock& clock, PsRow& row, StatFields& stat) {
    // "pid (comm) state ppid ...": comm may hold spaces and ")", so it ends
    // at the last ")".
    auto lp = text.find(" (");
    auto rp = text.rfind(')');
    if (lp == std::string_view::npos || rp == std::string_view::npos || rp < lp) return false;
    if (!parseField(text.substr(0, lp), row.pid) || row.pid != pid) return false;
    row.comm = normalisedComm(text.substr(lp + 2, rp - lp - 2));

    // Fields from 3 (state) on, split at single spaces.
    std::string_view rest = text.substr(rp + 1);
    std::string_view fields[22];
    int count = 3;
    std::size_t pos = 0;
    while (count < 23 && pos < rest.size()) {
      while (pos < rest.size() && rest[pos] == ' ') ++pos;
      std::size_t end = rest.find(' ', pos);
      if (end == std::string_view::npos) end = rest.size();
      fields[count - 1] = rest.substr(pos, end - pos);
      ++count;
      pos = end;
    }
    if (count < 23) return false;
    auto field = [&](int number) { return fields[number - 1]; };
    unsigned long long utime = 0, stime = 0, start = 0;
    long long ttySigned = 0;
    if (!parseField(field(4), row.ppid) || !parseField(field(7), ttySigned) ||
        !parseField(field(14), utime) || !parseField(field(15), stime) ||
        !parseField(field(22), start))
      return false;
    stat.ttyNr = static_cast<std::uint32_t>(ttySigned);
    stat.start = start;
    stat.dead = field(3) == "Z" || field(3) == "X";

    // As procps: integer seconds, and tenths of a percent of CPU time over
    // elapsed time, printed without the decimal from 100 % up.
    const unsigned long long hz = static_cast<unsigned long long>(clock.hz);
    const unsigned long long startSeconds = start / hz;
    stat.startSeconds = startSeconds;
    const unsigned long long elapsed = clock.uptime >= startSeconds ? clock.uptime - startSeconds : 0;
    unsigned long long tenths = 0;
    if (elapsed) tenths = ((utime + stime) * 1000ULL / hz) / elapsed;
    row.cpu = tenths > 999 ? static_cast<double>(tenths / 10) : static_cast<double>(tenths) / 10.0;
    row.etime = formatEtime(elapsed);
    return true;
}

struct Snapshot {
  std::vector<PsRow> rows;
  std::unordered_map<std::int32_t, std::uint32_t> claudeTtyNr;  // only rows named claude
  std::unordered_set<std::int32_t> deadClaudes;  // exited, not yet reaped by their parent
  int procFd = -1;
};

// One pass over /proc. procFd stays open in the snapshot for the reads that follow.
bool readSnapshot(Snapshot& snap, bool keepProcFd, bool allUids) {
  int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return false;
  int dirFd = dup(procFd);
  DIR* dir = dirFd >= 0 ? fdopendir(dirFd) : nullptr;
  if (!dir) {
    if (dirFd >= 0) close(dirFd);
    close(procFd);
    return false;
  }
  const Clock clock = Clock::now();
  const std::uint32_t ownUid = static_cast<std::uint32_t>(getuid());

  char buffer[2048];
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    std::int32_t pid = 0;
    if (name[0] < '1' || name[0] > '9' || !parseField(std::string_view(name), pid)) continue;
    char path[32];
    std::snprintf(path, sizeof path, "%d/stat", pid);
    Fd fd(openat(procFd, path, O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) continue;  // gone, or not a pid directory
    ssize_t n = readOnce(fd.fd, buffer, sizeof buffer);
    if (n <= 0) continue;  // exited between open and read
    std::string_view text(buffer, static_cast<std::size_t>(n));
    PsRow row;
    StatFields stat;
    if (!parseStat(text, pid, clock, row, stat)) continue;
    const std::uint32_t ttyNr = stat.ttyNr;

    // The task name carries no path, so the ".app/" bundle rule of
    // isClaudeExecutable never fires here; it stays for ps rows elsewhere.
    const bool claude = ProcessScanner::isClaudeExecutable(row.comm);
    // Owner of every /proc/PID file: the process's effective uid (root
    // instead when the process is not dumpable, see below). Only claude rows
    // are filtered by uid, so the scan skips this call for all the others.
    if (claude || allUids) {
      struct stat st {};
      if (fstat(fd.fd, &st) != 0) continue;
      row.uid = static_cast<std::uint32_t>(st.st_uid);
    }
    if (claude) {
      // A non-dumpable process's /proc files belong to root whoever runs it;
      // status holds the real credentials.
      if (row.uid != ownUid)
        if (auto euid = effectiveUid(procFd, pid)) row.uid = *euid;
      snap.claudeTtyNr[row.pid] = ttyNr;
      if (stat.dead) snap.deadClaudes.insert(row.pid);
    }
    snap.rows.push_back(std::move(row));
  }
  closedir(dir);
  if (keepProcFd) snap.procFd = procFd;
  else close(procFd);
  return true;
}

std::optional<std::string> workingDirectory(int procFd, std::int32_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/cwd", pid);
  char target[PATH_MAX];
  ssize_t n = readlinkat(procFd, path, target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target || target[0] != '/')
    return std::nullopt;
  std::string cwd(target, static_cast<std::size_t>(n));
  // The kernel marks a directory that was removed with a suffix; the path it
  // had is the one the session knew it by.
  static constexpr std::string_view kDeleted = " (deleted)";
  struct stat st {};
  if (cwd.size() > kDeleted.size() && cwd.ends_with(kDeleted) && lstat(cwd.c_str(), &st) != 0)
    cwd.resize(cwd.size() - kDeleted.size());
  return cwd;
}

// What each listed process was found to be, so a scan reads only what can
// have changed: an older process is not re-read while it stays listed,
// unless it is claude (its row changes) or young (it may still exec into
// claude, as a launcher does). A regular full pass catches an older process
// that execs later and a pid reused between two scans. One descriptor (the
// /proc directory) stays open; per process files are opened, read and closed.
class KnownProcesses {
 public:
  KnownProcesses() = default;
  ~KnownProcesses() {
    if (procDir_) closedir(procDir_);
  }
  KnownProcesses(const KnownProcesses&) = delete;
  KnownProcesses& operator=(const KnownProcesses&) = delete;
  std::vector<ClaudeProcess> scan();

 private:
  bool open();
  // /proc/PID/stat into a row, with the owner when asked.
  bool readStat(std::int32_t pid, const Clock& clock, PsRow& row, StatFields& stat, std::uint32_t* owner);

  struct Known {
    bool claude;
    unsigned long long startSeconds;  // since boot
    unsigned generation;              // the last scan that listed the pid
  };
  std::mutex mutex_;
  DIR* procDir_ = nullptr;
  int procFd_ = -1;  // the directory's own descriptor
  std::unordered_map<std::int32_t, Known> known_;
  unsigned generation_ = 0;
  std::optional<unsigned long long> lastFullPass_;  // seconds since boot
};

bool KnownProcesses::open() {
  if (procDir_) {
    rewinddir(procDir_);
    return true;
  }
  const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  procDir_ = fdopendir(fd);
  if (!procDir_) {
    close(fd);
    return false;
  }
  procFd_ = dirfd(procDir_);
  return true;
}

bool KnownProcesses::readStat(std::int32_t pid, const Clock& clock, PsRow& row, StatFields& stat,
                              std::uint32_t* owner) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/stat", pid);
  Fd fd(openat(procFd_, path, O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return false;
  char buffer[2048];
  const ssize_t n = readOnce(fd.fd, buffer, sizeof buffer);
  if (n <= 0 || !parseStat(std::string_view(buffer, static_cast<std::size_t>(n)), pid, clock, row, stat))
    return false;
  if (owner) {
    // Owner of every /proc/PID file: the process's effective uid.
    struct stat st {};
    if (fstat(fd.fd, &st) != 0) return false;
    *owner = static_cast<std::uint32_t>(st.st_uid);
  }
  return true;
}

std::vector<ClaudeProcess> KnownProcesses::scan() {
  std::lock_guard lock(mutex_);
  if (!open()) return {};  // no /proc (a locked-down sandbox): nothing to attach
  const Clock clock = Clock::now();
  const std::uint32_t ownUid = static_cast<std::uint32_t>(getuid());
  const bool fullPass = !lastFullPass_ || clock.uptime < *lastFullPass_ ||
                        clock.uptime - *lastFullPass_ >= kFullPassSeconds;
  if (fullPass) lastFullPass_ = clock.uptime;
  // Only `claude` rows and the ancestors their terminal walk visits are read
  // in full; every other process is known by its name alone.
  std::vector<PsRow> rows;
  std::unordered_map<std::int32_t, std::uint32_t> ttyNr;
  std::unordered_map<std::int32_t, unsigned long long> startOf;
  ++generation_;
  while (dirent* entry = readdir(procDir_)) {
    const char* name = entry->d_name;
    std::int32_t pid = 0;
    if (name[0] < '1' || name[0] > '9' || !parseField(std::string_view(name), pid)) continue;
    auto known = known_.find(pid);
    if (known != known_.end()) {
      known->second.generation = generation_;
      const bool young = clock.uptime < known->second.startSeconds + kYoungSeconds;
      if (!known->second.claude && !young && !fullPass) continue;
    }
    PsRow row;
    StatFields stat;
    if (!readStat(pid, clock, row, stat, nullptr)) {
      if (known != known_.end()) known_.erase(known);
      continue;
    }
    // The task name carries no path, so the ".app/" bundle rule of
    // isClaudeExecutable never fires here; it stays for ps rows elsewhere.
    const bool claude = ProcessScanner::isClaudeExecutable(row.comm);
    known_[pid] = Known{claude, stat.startSeconds, generation_};
    // ps lists zombies too, but a zombie runs nothing and has no directory left.
    if (!claude || stat.dead) continue;
    char path[32];
    std::snprintf(path, sizeof path, "%d", pid);
    struct stat st {};
    if (fstatat(procFd_, path, &st, 0) != 0) continue;
    row.uid = static_cast<std::uint32_t>(st.st_uid);
    // A non-dumpable process's files belong to root, and status holds the truth.
    if (row.uid != ownUid)
      if (auto euid = effectiveUid(procFd_, pid)) row.uid = *euid;
    if (row.uid != ownUid) continue;
    ttyNr[row.pid] = stat.ttyNr;
    startOf[row.pid] = stat.start;
    rows.push_back(std::move(row));
  }
  for (auto it = known_.begin(); it != known_.end();)
    it = it->second.generation == generation_ ? std::next(it) : known_.erase(it);

  // The ancestors, as far as the terminal walk can go.
  std::unordered_set<std::int32_t> seen;
  for (const PsRow& row : rows) seen.insert(row.pid);
  const std::size_t claudes = rows.size();
  for (std::size_t i = 0; i < claudes; ++i) {
    std::int32_t parent = rows[i].ppid;
    for (int hop = 0; hop < kTerminalHops && parent >= 2 && !seen.contains(parent); ++hop) {
      PsRow row;
      StatFields stat;
      if (!readStat(parent, clock, row, stat, nullptr)) break;
      seen.insert(parent);
      parent = row.ppid;
      rows.push_back(std::move(row));
    }
  }
  auto cwdOf = [&](std::int32_t pid) { return workingDirectory(procFd_, pid); };
  auto ttyOf = [&](std::int32_t pid) -> std::optional<std::string> {
    auto it = ttyNr.find(pid);
    return it == ttyNr.end() ? std::nullopt : ttyPath(it->second);
  };
  auto processes = ProcessScanner::buildProcesses(rows, ownUid, cwdOf, ttyOf);
  for (auto& process : processes)
    if (auto it = startOf.find(process.pid); it != startOf.end()) process.startTime = it->second;
  return processes;
}

}  // namespace

std::vector<PsRow> read() {
  Snapshot snap;
  if (!readSnapshot(snap, false, true)) return {};
  return std::move(snap.rows);
}

std::vector<ClaudeProcess> scan() {
  static KnownProcesses* known = new KnownProcesses;  // lives as long as the process
  return known->scan();
}

std::vector<ClaudeProcess> scanFresh() { return KnownProcesses().scan(); }

std::vector<PsRow> runPs() {
  const auto captured = Subprocess::capture({"/bin/ps", "-axo", "pid=,ppid=,uid=,pcpu=,etime=,comm="});
  if (!captured) return {};
  std::string bytes = captured->out;
  if (!Text::isValidUtf8(bytes)) bytes = Text::sanitizeUtf8(bytes);
  std::vector<PsRow> rows;
  std::string_view text(bytes);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos)
      if (auto row = ProcessScanner::parseRow(text.substr(pos, end - pos))) rows.push_back(std::move(*row));
    pos = end + 1;
  }
  return rows;
}

}  // namespace qs::ProcessTable

