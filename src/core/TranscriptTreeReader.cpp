#include "core/TranscriptTreeReader.h"

#include "core/FileRead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QS_USAGE_X86 1
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_set>

#include "core/FastHash.h"
#include "core/JSONLine.h"
#include "core/Text.h"

namespace qs {

namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view kTypeMarker = "\"type\":\"assistant\"";
constexpr std::string_view kUsageMarker = "\"usage\"";
constexpr Instant kNever = std::numeric_limits<double>::infinity();
// Transcripts live a few levels deep; a deeper tree is no projects directory.
constexpr int kMaxDepth = 64;

const char* findBytes(const char* begin, const char* end, std::string_view needle) {
  return static_cast<const char*>(
      memmem(begin, static_cast<std::size_t>(end - begin), needle.data(), needle.size()));
}

// The assistant marker, searched a vector at a time: a position is a
// candidate when three of its bytes (the first, the 'a' and the last) match,
// and only candidates are compared in full. Most transcript bytes are user
// lines that hold none of the three at those distances.
constexpr std::size_t kMarkerMid = 8;
constexpr std::size_t kMarkerLast = kTypeMarker.size() - 1;

#ifdef QS_USAGE_X86
// Candidate positions among the 64 starting at p, one bit each.
__attribute__((target("avx2"))) inline std::uint64_t markerCandidatesAvx2(const char* p) {
  const __m256i first = _mm256_set1_epi8(kTypeMarker[0]);
  const __m256i mid = _mm256_set1_epi8(kTypeMarker[kMarkerMid]);
  const __m256i last = _mm256_set1_epi8(kTypeMarker[kMarkerLast]);
  __m256i match[2];
  for (int half = 0; half < 2; ++half) {
    const char* q = p + 32 * half;
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + kMarkerMid));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + kMarkerLast));
    match[half] = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, mid)),
                                   _mm256_cmpeq_epi8(c, last));
  }
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(match[0])) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(match[1]))) << 32);
}

__attribute__((target("avx2"))) const char* findMarkerAvx2(const char* p, const char* end) {
  while (end - p >= static_cast<std::ptrdiff_t>(64 + kMarkerLast)) {
    std::uint64_t mask = markerCandidatesAvx2(p);
    while (mask) {
      const char* q = p + __builtin_ctzll(mask);
      if (std::memcmp(q + 1, kTypeMarker.data() + 1, kMarkerLast - 1) == 0) return q;
      mask &= mask - 1;
    }
    p += 64;
  }
  return findBytes(p, end, kTypeMarker);
}

const char* findMarkerSse2(const char* p, const char* end) {
  const __m128i first = _mm_set1_epi8(kTypeMarker[0]);
  const __m128i mid = _mm_set1_epi8(kTypeMarker[kMarkerMid]);
  const __m128i last = _mm_set1_epi8(kTypeMarker[kMarkerLast]);
  while (end - p >= static_cast<std::ptrdiff_t>(16 + kMarkerLast)) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kMarkerMid));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kMarkerLast));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, mid)), _mm_cmpeq_epi8(c, last))));
    while (mask) {
      const char* q = p + __builtin_ctz(mask);
      if (std::memcmp(q + 1, kTypeMarker.data() + 1, kMarkerLast - 1) == 0) return q;
      mask &= mask - 1;
    }
    p += 16;
  }
  return findBytes(p, end, kTypeMarker);
}
#endif

const char* findMarker(const char* begin, const char* end) {
#ifdef QS_USAGE_X86
  // No 512-bit form: on the Xeons that have one, it lowers the core's clock
  // for the whole computation (the copies from the kernel and the parsing
  // too), which cost more than the wider search saved.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? findMarkerAvx2(begin, end) : findMarkerSse2(begin, end);
#else
  return findBytes(begin, end, kTypeMarker);
#endif
}



// A count that is no number, negative, beyond double range or beyond any real
// message counts as missing, so one broken line cannot swamp the totals.
double tokenCount(od::value value) {
  double d = 0;
  if (value.get_double().get(d)) return 0;
  if (!std::isfinite(d) || d < 0 || d > TranscriptTreeReader::kMaxTokenCount) return 0;
  return d;
}

// A key as written when it holds no escape (nearly always), which spares
// unescaping it; else unescaped.
bool keyText(od::field& field, std::string_view& out) {
  const char* raw = field.key().raw();
  const char* p = raw;
  while (*p != '"' && *p != '\\') ++p;
  if (*p == '"') {
    out = std::string_view(raw, static_cast<std::size_t>(p - raw));
    return true;
  }
  return !field.unescaped_key().get(out);
}

Instant instantOf(const struct timespec& ts) {
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool endsWithJsonl(const char* name) {
  std::size_t n = std::strlen(name);
  return n > 6 && std::memcmp(name + n - 6, ".jsonl", 6) == 0;
}



// The cores this process may run on (taskset, cgroups' cpusets), not all the machine's.
unsigned coresAllowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}


using FileRead::preadAll;

}  // namespace

struct TranscriptTreeReader::Scratch {
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  od::parser parser;
  std::string sanitized;

  // Makes room for `needed` bytes, keeping the first `used`.
  void reserve(std::size_t used, std::size_t needed) {
    if (needed <= capacity) return;
    std::size_t grown = std::max(needed, capacity + capacity / 2);
    std::unique_ptr<char[]> bigger(new char[grown]);
    if (used) std::memcpy(bigger.get(), buffer.get(), used);
    buffer = std::move(bigger);
    capacity = grown;
  }
};

namespace {
// One usage line as read, before it meets the message table.
struct LineRecord {
  std::uint64_t idHash;
  Instant time;
  double counts[4];
  std::uint32_t model;  // 1 + index into the reader's names, 0 for none
};
}  // namespace

// What one read of one file found; filled by a reader, applied in walk order.
struct TranscriptTreeReader::FileRead {
  FileState* state = nullptr;
  std::string path;
  std::uint64_t offset = 0;  // where the read starts, then where it ended
  std::string carried;
  bool skipping = false;
  bool unread = false;
  std::uint64_t bytes = 0;  // new bytes in the file when it was queued
  std::uint64_t hash = 0, hashedOffset = 0;
  std::size_t reader = 0;
  std::vector<LineRecord> lines;
};

// The parser and buffers of one reading thread.
struct TranscriptTreeReader::Reader {
  Scratch scratch;
  std::vector<std::string> models;  // raw names as written
  std::unordered_map<std::string, std::uint32_t> modelIndex;
  std::uint32_t lastModel = 0;
  std::atomic<std::int64_t>* budget = nullptr;  // bytes of incomplete lines still allowed

  void read(FileRead& file, Instant horizon, std::size_t chunk);
  void parseLines(const char* text, std::size_t length, std::size_t padded, FileRead& file, Instant horizon);
  void parseLine(const char* line, std::size_t length, std::size_t padded, FileRead& file, Instant horizon);
  std::uint32_t modelOf(std::string_view raw);
};

TranscriptTreeReader::TranscriptTreeReader(UsageLedger& ledger, Options options)
    : ledger_(ledger), options_(options) {
  if (options_.readChunk == 0) options_.readChunk = 1;
}
TranscriptTreeReader::~TranscriptTreeReader() = default;

void TranscriptTreeReader::note(bool complete, bool changed, std::vector<std::string> written, bool onlyWritten) {
  externalWatch_ = true;
  externalComplete_ = complete;
  externalChanged_ = changed;
  externalWritten_ = std::move(written);
  externalOnlyWritten_ = onlyWritten;
}

bool TranscriptTreeReader::walkCanBeSkipped(const std::string& root, Instant horizon) {
  // An owner's note counts for one computation only.
  const bool external = externalWatch_, complete = externalComplete_, changed = externalChanged_;
  const bool onlyWritten = externalOnlyWritten_;
  std::vector<std::string> written = std::move(externalWritten_);
  externalWatch_ = false;
  externalChanged_ = true;
  externalOnlyWritten_ = false;
  externalWritten_.clear();
  // Anything beyond writes to the transcripts it names means a walk.
  if (!external || !complete || (changed && !onlyWritten)) return false;
  if (!walkComplete_ || root != walkedRoot_) return false;
  // An earlier horizon may admit files the last walk passed over; and a
  // regular walk covers what no watch reports (other hosts on a network
  // file system, a directory renamed above the root).
  if (horizon < lastWalkHorizon_ || horizon - lastWalkHorizon_ >= kRewalkInterval) return false;
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != rootDevice_ ||
      static_cast<std::uint64_t>(st.st_ino) != rootInode_)
    return false;
  std::sort(written.begin(), written.end());
  written.erase(std::unique(written.begin(), written.end()), written.end());
  unreadFiles_ = false;
  std::vector<FileRead> reads;
  for (const std::string& path : written) {
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (instantOf(st.st_mtim) > horizon) prepare(path, st, reads);
  }
  readAll(reads, horizon);
  // A file that could not be read is tried again by the next walk.
  if (unreadFiles_) walkComplete_ = false;
  return true;
}

void TranscriptTreeReader::scan(const std::string& rootPath, Instant horizon) {
  std::string root = rootPath;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const bool externallyComplete = externalWatch_ && externalComplete_;
  if (walkCanBeSkipped(root, horizon)) {
    pruneFiles(horizon);
    return;
  }
  walkComplete_ = false;
  int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return;
  bool complete = externallyComplete;
  struct stat rootStat {};
  if (fstat(rootFd, &rootStat) != 0) complete = false;
  unreadFiles_ = false;
  std::vector<FileRead> reads;

  // Depth first; each open directory holds one descriptor, so the count is the depth.
  auto walk = [&](auto&& self, int fd, const std::string& dirPath, int depth) -> void {
    DIR* dir = fdopendir(fd);
    if (!dir) {
      close(fd);
      complete = false;
      return;
    }
    while (dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (name[0] == '.') continue;  // hidden, and "." and ".."
      unsigned char type = entry->d_type;
      struct stat st;
      bool haveStat = false;
      if (type == DT_UNKNOWN) {
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        haveStat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        if (depth >= kMaxDepth) continue;
        int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) self(self, child, dirPath + "/" + name, depth + 1);
        continue;
      }
      if (type != DT_REG || !endsWithJsonl(name)) continue;
      if (!haveStat && fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode)) continue;
      if (!(instantOf(st.st_mtim) > horizon)) continue;
      prepare(dirPath + "/" + name, st, reads);
    }
    closedir(dir);
  };
  walk(walk, rootFd, root == "/" ? std::string() : root, 0);
  readAll(reads, horizon);

  // A file that could not be read is tried again at the next computation.
  walkComplete_ = complete && !unreadFiles_;
  walkedRoot_ = root;
  rootDevice_ = static_cast<std::uint64_t>(rootStat.st_dev);
  rootInode_ = static_cast<std::uint64_t>(rootStat.st_ino);
  lastWalkHorizon_ = horizon;
  pruneFiles(horizon);
}

void TranscriptTreeReader::pruneFiles(Instant horizon) {
  // No file can go while the horizon is before every recorded time.
  if (horizon < earliestMtime_) return;
  earliestMtime_ = kNever;
  std::unordered_set<std::uint32_t> gone;
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->second.mtime > horizon) {
      earliestMtime_ = std::min(earliestMtime_, it->second.mtime);
      ++it;
      continue;
    }
    if (it->second.messages) gone.insert(it->second.index);
    carriedBytes_ -= it->second.carried.size();
    it = files_.erase(it);
  }
  ledger_.forgetFiles(gone);
}

void TranscriptTreeReader::dropUnmatched() {
  // A cached file the walk did not find (deleted, renamed, aged) counts no
  // more, as in a run without the cache.
  for (auto it = files_.begin(); it != files_.end();) {
    if (!it->second.fromCache) {
      ++it;
      continue;
    }
    if (it->second.messages) forgetPending_.insert(it->second.index);
    it = files_.erase(it);
    changed_ = true;
  }
  flushForgets();
}

void TranscriptTreeReader::flushForgets() {
  if (forgetPending_.empty()) return;
  ledger_.forgetFiles(forgetPending_);
  forgetPending_.clear();
}

void TranscriptTreeReader::restart(FileState& state) {
  // Forgotten together before any new line is applied: one pass over the table for all.
  if (state.messages) forgetPending_.insert(state.index);
  carriedBytes_ -= state.carried.size();
  state = FileState{};
  state.index = nextFileIndex_++;
}

void TranscriptTreeReader::prepare(const std::string& path, const struct stat& st, std::vector<FileRead>& reads) {
  auto [entry, added] = files_.try_emplace(path);
  FileState& state = entry->second;
  if (added) state.index = nextFileIndex_++;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const Instant mtime = instantOf(st.st_mtim), ctime = instantOf(st.st_ctim);
  if (state.fromCache) {
    state.fromCache = false;
    // Unchanged when nothing about it moved; else the bytes it was read up
    // to must still be the bytes read, which a rewrite or a new file in the
    // same inode changes.
    bool same = state.device == static_cast<std::uint64_t>(st.st_dev) &&
                state.inode == static_cast<std::uint64_t>(st.st_ino) && size >= state.offset;
    if (same && !(size == state.size && mtime == state.mtime && ctime == state.ctime)) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      same = fd >= 0 && hashFile(fd, state.hashedOffset) == std::optional(state.hash);
      if (fd >= 0) close(fd);
    }
    if (!same) {
      restart(state);
      changed_ = true;
    }
  }
  state.mtime = mtime;
  state.device = static_cast<std::uint64_t>(st.st_dev);
  state.inode = static_cast<std::uint64_t>(st.st_ino);
  state.ctime = ctime;
  state.size = size;
  earliestMtime_ = std::min(earliestMtime_, mtime);
  if (size < state.offset) {
    // Truncated or replaced: what was counted from it no longer stands.
    restart(state);
    state.mtime = mtime;
    state.device = static_cast<std::uint64_t>(st.st_dev);
    state.inode = static_cast<std::uint64_t>(st.st_ino);
    state.ctime = ctime;
    state.size = size;
    changed_ = true;
    if (size == 0) return;
  }
  if (size == state.offset) return;
  FileRead read;
  read.state = &state;
  read.path = path;
  read.offset = state.offset;
  read.carried = std::move(state.carried);
  carriedBytes_ -= read.carried.size();
  state.carried.clear();
  read.skipping = state.skipping;
  read.hash = state.hash;
  read.hashedOffset = state.hashedOffset;
  read.bytes = size - state.offset;
  reads.push_back(std::move(read));
}

void TranscriptTreeReader::readAll(std::vector<FileRead>& reads, Instant horizon) {
  flushForgets();
  if (reads.empty()) return;
  changed_ = true;
  std::uint64_t bytes = 0;
  for (const FileRead& r : reads) bytes += r.bytes;
  unsigned threads = options_.threads ? options_.threads : coresAllowed();
  // A thread pays for itself only over a few MiB of new bytes.
  threads = static_cast<unsigned>(std::min<std::uint64_t>(
      {threads, reads.size(), std::max<std::uint64_t>(1, bytes / kBytesPerThread)}));
  if (options_.threads) threads = std::min<unsigned>(options_.threads, static_cast<unsigned>(reads.size()));
  const std::size_t chunk = options_.readChunk;
  std::atomic<std::int64_t> budget{static_cast<std::int64_t>(kMaxCarriedBytes) -
                                   static_cast<std::int64_t>(carriedBytes_)};
  if (threads <= 1) {
    Reader reader;
    reader.budget = &budget;
    for (FileRead& r : reads) {
      reader.read(r, horizon, chunk);
      apply(r, reader);
      r.lines = {};
    }
    return;
  }
  // Files are handed out largest first, so no thread is left with a big one
  // at the end; the lines are applied in walk order, so the table is the
  // same whatever the number of threads.
  std::vector<std::size_t> order(reads.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return reads[a].bytes > reads[b].bytes; });
  std::vector<Reader> readers(threads);
  for (Reader& reader : readers) reader.budget = &budget;
  std::atomic<std::size_t> next{0};
  auto work = [&](unsigned k) {
    for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
      reads[order[i]].reader = k;
      readers[k].read(reads[order[i]], horizon, chunk);
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (unsigned k = 1; k < threads; ++k) pool.emplace_back(work, k);
    work(0);
  }
  for (FileRead& r : reads) {
    apply(r, readers[r.reader]);
    r.lines = {};
  }
}

void TranscriptTreeReader::apply(FileRead& read, const Reader& reader) {
  FileState& state = *read.state;
  if (read.unread) unreadFiles_ = true;
  for (const LineRecord& line : read.lines)
    if (ledger_.addLine(state.index, line.idHash, line.time, line.counts,
                        line.model ? std::string_view(reader.models[line.model - 1]) : std::string_view()))
      ++state.messages;
  state.offset = read.offset;
  state.skipping = read.skipping;
  state.hash = read.hash;
  state.hashedOffset = read.hashedOffset;
  carriedBytes_ += read.carried.size();
  state.carried = std::move(read.carried);
}

void TranscriptTreeReader::Reader::read(FileRead& file, Instant horizon, std::size_t chunk) {
  int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    file.unread = true;
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    file.unread = true;
    return;
  }
  // The buffer holds the pending incomplete line followed by the newest chunk,
  // with the parser's padding behind.
  std::size_t used = file.carried.size();
  scratch.reserve(0, used + chunk + simdjson::SIMDJSON_PADDING);
  if (used) std::memcpy(scratch.buffer.get(), file.carried.data(), used);
  for (;;) {
    scratch.reserve(used, used + chunk + simdjson::SIMDJSON_PADDING);
    char* base = scratch.buffer.get();
    ssize_t n = pread(fd, base + used, chunk, static_cast<off_t>(file.offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) file.unread = true;
    if (n <= 0) break;
    file.offset += static_cast<std::uint64_t>(n);
    std::size_t freshFrom = used;  // the carried bytes hold no line feed
    used += static_cast<std::size_t>(n);
    if (file.skipping) {
      auto* feed = static_cast<char*>(std::memchr(base, '\n', used));
      if (!feed) {
        used = 0;
        continue;
      }
      file.skipping = false;
      used -= static_cast<std::size_t>(feed + 1 - base);
      std::memmove(base, feed + 1, used);
      freshFrom = 0;
    }
    auto* lastFeed = static_cast<char*>(memrchr(base + freshFrom, '\n', used - freshFrom));
    if (lastFeed) {
      std::size_t complete = static_cast<std::size_t>(lastFeed - base);
      parseLines(base, complete, scratch.capacity, file, horizon);
      std::size_t rest = used - complete - 1;
      std::memmove(base, lastFeed + 1, rest);
      used = rest;
    }
    if (used > kMaxLineBytes) {
      used = 0;
      file.skipping = true;
    }
  }
  // Held only within what is left of the overall bound, taken as each read
  // ends (all reads end before any is applied); else read again from the
  // file when the line goes on.
  if (used && budget->fetch_sub(static_cast<std::int64_t>(used)) < static_cast<std::int64_t>(used)) {
    budget->fetch_add(static_cast<std::int64_t>(used));
    file.offset -= used;
    used = 0;
  }
  file.carried.assign(scratch.buffer.get(), used);
  // The cache's hash, taken while the file is still open: a later rewrite shows as a mismatch.
  const std::uint64_t end = file.skipping ? file.offset : file.offset - used;
  if (auto h = hashFile(fd, end)) {
    file.hash = *h;
    file.hashedOffset = end;
  }
  close(fd);
}

void TranscriptTreeReader::Reader::parseLines(const char* text, std::size_t length, std::size_t padded,
                                         FileRead& file, Instant horizon) {
  // Only lines holding the assistant marker can count, so jump from marker to
  // marker instead of visiting every line; most bytes are user lines. The
  // usage marker is checked after parsing, where it is nearly always known.
  const char* end = text + length;
  const char* pos = text;
  while (pos < end) {
    const char* hit = findMarker(pos, end);
    if (!hit) break;
    auto* feed = static_cast<const char*>(memrchr(pos, '\n', static_cast<std::size_t>(hit - pos)));
    const char* lineStart = feed ? feed + 1 : pos;
    auto* lineEnd = static_cast<const char*>(memchr(hit, '\n', static_cast<std::size_t>(end - hit)));
    if (!lineEnd) lineEnd = end;
    parseLine(lineStart, static_cast<std::size_t>(lineEnd - lineStart),
              padded - static_cast<std::size_t>(lineStart - text), file, horizon);
    pos = lineEnd + 1;
  }
}

std::uint32_t TranscriptTreeReader::Reader::modelOf(std::string_view raw) {
  if (raw.empty()) return 0;
  // The lines of one file nearly always name one model.
  if (!models.empty() && models[lastModel] == raw) return lastModel + 1;
  auto [it, added] = modelIndex.try_emplace(std::string(raw), static_cast<std::uint32_t>(models.size()));
  if (added) models.emplace_back(raw);
  lastModel = it->second;
  return lastModel + 1;
}

void TranscriptTreeReader::Reader::parseLine(const char* line, std::size_t length, std::size_t padded,
                                        FileRead& file, Instant horizon) {
  od::document doc;
  // The parser checks UTF-8 as it indexes; only a line that fails is copied
  // with replacement characters.
  auto error = scratch.parser.iterate(simdjson::padded_string_view(line, length, padded)).get(doc);
  if (error == simdjson::UTF8_ERROR) {
    scratch.sanitized = Text::sanitizeUtf8(std::string_view(line, length));
    scratch.sanitized.reserve(scratch.sanitized.size() + simdjson::SIMDJSON_PADDING);
    error = scratch.parser
                .iterate(simdjson::padded_string_view(scratch.sanitized.data(), scratch.sanitized.size(),
                                                      scratch.sanitized.capacity()))
                .get(doc);
  }
  if (error) return;
  od::object top;
  if (doc.get_object().get(top)) return;

  bool assistant = false, haveMessage = false, haveId = false, haveUsage = false;
  bool haveTimestamp = false, haveModel = false, usageLiteral = false;
  std::string_view id, model, timestamp;
  double counts[4] = {0, 0, 0, 0};

  for (auto fieldResult : top) {
    if (fieldResult.error()) return;
    od::field field = fieldResult.value_unsafe();
    std::string_view key;
    if (!keyText(field, key)) return;
    od::value value = field.value();
    if (key == "type") {
      std::string_view type;
      assistant = !value.get_string().get(type) && type == "assistant";
    } else if (key == "timestamp") {
      haveTimestamp = !value.get_string().get(timestamp);
    } else if (key == "message") {
      haveMessage = haveId = haveUsage = haveModel = false;
      std::fill(counts, counts + 4, 0.0);
      od::object message;
      if (value.get_object().get(message)) continue;
      haveMessage = true;
      for (auto messageField : message) {
        if (messageField.error()) return;
        od::field mf = messageField.value_unsafe();
        const char* rawKey = mf.key().raw();
        std::string_view mkey;
        if (!keyText(mf, mkey)) return;
        od::value mvalue = mf.value();
        if (mkey == "id") {
          haveId = !mvalue.get_string().get(id);
        } else if (mkey == "model") {
          haveModel = !mvalue.get_string().get(model);
        } else if (mkey == "usage") {
          usageLiteral = std::memcmp(rawKey, "usage\"", 6) == 0;
          std::fill(counts, counts + 4, 0.0);
          od::object usage;
          haveUsage = !mvalue.get_object().get(usage);
          if (!haveUsage) continue;
          for (auto usageField : usage) {
            if (usageField.error()) return;
            od::field uf = usageField.value_unsafe();
            std::string_view ukey;
            if (!keyText(uf, ukey)) return;
            if (ukey == "input_tokens") counts[0] = tokenCount(uf.value());
            else if (ukey == "output_tokens") counts[1] = tokenCount(uf.value());
            else if (ukey == "cache_creation_input_tokens") counts[2] = tokenCount(uf.value());
            else if (ukey == "cache_read_input_tokens") counts[3] = tokenCount(uf.value());
          }
        }
      }
    }
  }
  // Nothing may follow the object.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return;
  if (!assistant || !haveMessage || !haveId || !haveUsage || !haveTimestamp) return;
  // Only a line that holds the usage marker as written counts; the usage key
  // itself is that marker unless it was written with escapes.
  if (!usageLiteral && !findBytes(line, line + length, kUsageMarker)) return;

  std::optional<Instant> time = JSONLine::date(timestamp);
  if (!time || !(*time > horizon)) return;
  LineRecord record{std::hash<std::string_view>{}(id), *time, {counts[0], counts[1], counts[2], counts[3]},
                    haveModel ? modelOf(model) : 0};
  file.lines.push_back(record);
}


std::optional<std::uint64_t> TranscriptTreeReader::hashFile(int fd, std::uint64_t offset) {
  if (offset == 0) return 0;
  char head[kHashedEdge], tail[kHashedEdge];
  const std::size_t headBytes = static_cast<std::size_t>(std::min<std::uint64_t>(offset, kHashedEdge));
  if (!preadAll(fd, head, headBytes, 0)) return std::nullopt;
  std::uint64_t h = fastHash(head, headBytes, offset);
  if (offset > kHashedEdge) {
    const std::size_t tailBytes = static_cast<std::size_t>(std::min<std::uint64_t>(offset - kHashedEdge, kHashedEdge));
    if (!preadAll(fd, tail, tailBytes, offset - tailBytes)) return std::nullopt;
    h = fastHash(tail, tailBytes, h);
  }
  return h;
}

void TranscriptTreeReader::recount() {
  std::unordered_map<std::uint32_t, FileState*> byIndex;
  for (auto& [path, state] : files_) {
    state.messages = 0;
    byIndex.emplace(state.index, &state);
  }
  ledger_.forEachFileOf([&](std::uint32_t file) {
    if (auto it = byIndex.find(file); it != byIndex.end()) ++it->second->messages;
  });
}

}  // namespace qs
