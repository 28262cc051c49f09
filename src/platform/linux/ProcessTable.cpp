#ifdef __linux__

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
#include <sys/resource.h>

#include "core/Text.h"

namespace qs::ProcessTable {

namespace {

// The terminal walk of the process scanner looks this many ancestors up.
constexpr int kTerminalHops = 15;
// Enough to keep a name descriptor for every process of a busy desktop.
constexpr rlim_t kWantedDescriptors = 8192;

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
    stat.dead = field(3) == "Z" || field(3) == "X";

    // As procps: integer seconds, and tenths of a percent of CPU time over
    // elapsed time, printed without the decimal from 100 % up.
    const unsigned long long hz = static_cast<unsigned long long>(clock.hz);
    const unsigned long long startSeconds = start / hz;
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

// The names of every process, learnt from /proc/PID/comm through
// descriptors kept between scans: one pread each, and none of the open and
// close that reading stat would cost. A kept descriptor follows its process
// through exec (it reads the new name) and fails once the process is gone,
// so a reused pid is never read under an old name.
// How many descriptors the scan may keep: half the limit, less what the rest
// of the program needs (the watches, Qt, X, the session bus and the
// children's pipes). Under a limit as low as 64 none is kept: a connection
// that cannot get its descriptor fails in ways the scan cannot mend.
std::size_t keptCap() {
  constexpr std::size_t reserved = 48;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 512;
  const auto half = static_cast<std::size_t>(limit.rlim_cur / 2);
  return half > reserved ? half - reserved : 0;
}

class KeptNames {
 public:
  std::vector<ClaudeProcess> scan();

 private:
  bool open();
  // Whether `pid` runs a program named claude; false too when it is gone.
  bool namedClaude(std::int32_t pid);
  void closeAll();
  // openat in /proc; when descriptors have run out, the kept ones are given back first.
  int openProc(const char* path);
  // /proc/PID/stat into a row, and its owner when asked; claude rows and
  // their ancestors stay the same from scan to scan, so their descriptors are kept too.
  bool readStat(std::int32_t pid, const Clock& clock, PsRow& row, StatFields& stat, std::uint32_t* owner);

  std::mutex mutex_;
  int procFd_ = -1;
  DIR* procDir_ = nullptr;
  struct Kept {
    int fd;
    unsigned generation;  // the last scan that listed the pid
  };
  std::unordered_map<std::int32_t, Kept> fds_;    // comm
  std::unordered_map<std::int32_t, Kept> stats_;  // stat
  std::size_t cap_ = 0;
  unsigned generation_ = 0;
};

bool KeptNames::open() {
  if (procDir_) {
    rewinddir(procDir_);
    return true;
  }
  procFd_ = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd_ < 0) return false;
  const int dirFd = dup(procFd_);
  procDir_ = dirFd >= 0 ? fdopendir(dirFd) : nullptr;
  if (!procDir_) {
    if (dirFd >= 0) close(dirFd);
    close(procFd_);
    procFd_ = -1;
    return false;
  }
  cap_ = keptCap();
  return true;
}

void KeptNames::closeAll() {
  for (auto* kept : {&fds_, &stats_}) {
    for (const auto& [pid, k] : *kept) close(k.fd);
    kept->clear();
  }
}

bool KeptNames::namedClaude(std::int32_t pid) {
  char buffer[64];
  ssize_t n = -1;
  auto kept = fds_.find(pid);
  if (kept != fds_.end()) {
    kept->second.generation = generation_;
    do n = pread(kept->second.fd, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // Gone; a listed pid is then a new process under the same number.
      close(kept->second.fd);
      fds_.erase(kept);
    }
  }
  if (n <= 0) {
    char path[32];
    std::snprintf(path, sizeof path, "%d/comm", pid);
    const int fd = openProc(path);
    if (fd < 0) return false;
    do n = pread(fd, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0 && fds_.size() + stats_.size() < cap_) fds_.emplace(pid, Kept{fd, generation_});
    else close(fd);
    if (n <= 0) return false;
  }
  std::size_t length = static_cast<std::size_t>(n);
  if (buffer[length - 1] == '\n') --length;
  // Nearly every name lacks the word, which is cheaper to see than to normalise.
  static constexpr std::string_view kClaude = "claude";
  if (!memmem(buffer, length, kClaude.data(), kClaude.size())) return false;
  return ProcessScanner::isClaudeExecutable(normalisedComm(std::string_view(buffer, length)));
}

int KeptNames::openProc(const char* path) {
  int fd = openat(procFd_, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == EMFILE && (!fds_.empty() || !stats_.empty())) {
    // Someone else needs descriptors: give ours back and keep fewer (a few
    // still, so the next shortage again finds some to give back).
    cap_ = std::min(std::max<std::size_t>((fds_.size() + stats_.size()) / 2, 64), keptCap());
    closeAll();
    fd = openat(procFd_, path, O_RDONLY | O_CLOEXEC);
  }
  return fd;
}

// Reads /proc/PID/stat of one process into a row (uid left to the caller).
bool KeptNames::readStat(std::int32_t pid, const Clock& clock, PsRow& row, StatFields& stat, std::uint32_t* owner) {
  char buffer[2048];
  ssize_t n = -1;
  int fd = -1;
  auto kept = stats_.find(pid);
  if (kept != stats_.end()) {
    kept->second.generation = generation_;
    fd = kept->second.fd;
    do n = pread(fd, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) {
      close(fd);
      stats_.erase(kept);
      fd = -1;
      n = -1;
    }
  }
  Fd opened(-1);
  if (fd < 0) {
    char path[32];
    std::snprintf(path, sizeof path, "%d/stat", pid);
    fd = opened.fd = openProc(path);
    if (fd < 0) return false;
    n = readOnce(fd, buffer, sizeof buffer);
  }
  if (n <= 0 || !parseStat(std::string_view(buffer, static_cast<std::size_t>(n)), pid, clock, row, stat))
    return false;
  if (owner) {
    // Owner of every /proc/PID file: the process's effective uid.
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    *owner = static_cast<std::uint32_t>(st.st_uid);
  }
  if (opened.fd >= 0 && fds_.size() + stats_.size() < cap_) {
    stats_.emplace(pid, Kept{opened.fd, generation_});
    opened.fd = -1;
  }
  return true;
}

std::vector<ClaudeProcess> KeptNames::scan() {
  std::lock_guard lock(mutex_);
  if (!open()) {
    // No /proc (a locked-down sandbox): ps still lists the processes, but
    // their directories stay unknown.
    return ProcessScanner::buildProcesses(runPs(), static_cast<std::uint32_t>(getuid()), {}, {});
  }
  // The limit may have been lowered since: keep no more than it allows.
  if (const std::size_t cap = keptCap(); cap < cap_) {
    cap_ = cap;
    if (fds_.size() + stats_.size() > cap_) closeAll();
  }
  const Clock clock = Clock::now();
  const std::uint32_t ownUid = static_cast<std::uint32_t>(getuid());
  // Only `claude` rows and the ancestors their terminal walk visits are read
  // in full; every other process is known by its name alone.
  std::vector<PsRow> rows;
  std::unordered_map<std::int32_t, std::uint32_t> ttyNr;
  ++generation_;
  while (dirent* entry = readdir(procDir_)) {
    const char* name = entry->d_name;
    std::int32_t pid = 0;
    if (name[0] < '1' || name[0] > '9' || !parseField(std::string_view(name), pid)) continue;
    // The task name carries no path, so the ".app/" bundle rule of
    // isClaudeExecutable never fires here; it stays for ps rows elsewhere.
    if (!namedClaude(pid)) continue;
    PsRow row;
    StatFields stat;
    if (!readStat(pid, clock, row, stat, &row.uid)) continue;
    // ps lists zombies too, but a zombie runs nothing and has no directory left.
    if (stat.dead) continue;
    // A non-dumpable process's files belong to root, and status holds the truth.
    if (row.uid != ownUid)
      if (auto euid = effectiveUid(procFd_, pid)) row.uid = *euid;
    if (row.uid != ownUid || !ProcessScanner::isClaudeExecutable(row.comm)) continue;
    ttyNr[row.pid] = stat.ttyNr;
    rows.push_back(std::move(row));
  }

  // The ancestors, as far as the terminal walk can go.
  std::unordered_set<std::int32_t> known;
  for (const PsRow& row : rows) known.insert(row.pid);
  const std::size_t claudes = rows.size();
  for (std::size_t i = 0; i < claudes; ++i) {
    std::int32_t parent = rows[i].ppid;
    for (int hop = 0; hop < kTerminalHops && parent >= 2 && !known.contains(parent); ++hop) {
      PsRow row;
      StatFields stat;
      if (!readStat(parent, clock, row, stat, nullptr)) break;
      known.insert(parent);
      parent = row.ppid;
      rows.push_back(std::move(row));
    }
  }
  for (auto* kept : {&fds_, &stats_}) {
    for (auto it = kept->begin(); it != kept->end();) {
      if (it->second.generation == generation_) {
        ++it;
        continue;
      }
      close(it->second.fd);
      it = kept->erase(it);
    }
  }
  auto cwdOf = [&](std::int32_t pid) { return workingDirectory(procFd_, pid); };
  auto ttyOf = [&](std::int32_t pid) -> std::optional<std::string> {
    auto it = ttyNr.find(pid);
    return it == ttyNr.end() ? std::nullopt : ttyPath(it->second);
  };
  return ProcessScanner::buildProcesses(rows, ownUid, cwdOf, ttyOf);
}

}  // namespace

std::vector<PsRow> read() {
  Snapshot snap;
  if (!readSnapshot(snap, false, true)) return runPs();
  return std::move(snap.rows);
}

std::vector<ClaudeProcess> scan() {
  static KeptNames* names = new KeptNames;  // lives as long as the process, like its descriptors
  return names->scan();
}

void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kWantedDescriptors
                                                          : std::min<rlim_t>(limit.rlim_max, kWantedDescriptors);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace qs::ProcessTable

#endif  // __linux__
