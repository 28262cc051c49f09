#include "core/UsageCalculator.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/JSONLine.h"
#include "core/Text.h"

namespace qs {

namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view kTypeMarker = "\"type\":\"assistant\"";
constexpr std::string_view kUsageMarker = "\"usage\"";
constexpr Instant kNoEarlierCopy = -std::numeric_limits<double>::infinity();
// Transcripts live a few levels deep; a deeper tree is no projects directory.
constexpr int kMaxDepth = 64;

const char* findBytes(const char* begin, const char* end, std::string_view needle) {
  return static_cast<const char*>(
      memmem(begin, static_cast<std::size_t>(end - begin), needle.data(), needle.size()));
}

std::string lowerModel(std::string_view model) {
  bool ascii = std::all_of(model.begin(), model.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return Text::lowercased(model);
  std::string out(model);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isScoped(std::string_view model) {
  return model.find("fable") != std::string_view::npos ||
         model.find("mythos") != std::string_view::npos ||
         model.find("opus") != std::string_view::npos;
}

// A count that is no number, negative, beyond double range or beyond any real
// message counts as missing, so one broken line cannot swamp the totals.
double tokenCount(od::value value) {
  double d = 0;
  if (value.get_double().get(d)) return 0;
  if (!std::isfinite(d) || d < 0 || d > UsageCalculator::kMaxTokenCount) return 0;
  return d;
}

Instant instantOf(const struct timespec& ts) {
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool endsWithJsonl(const char* name) {
  std::size_t n = std::strlen(name);
  return n > 6 && std::memcmp(name + n - 6, ".jsonl", 6) == 0;
}

// The five-hour block chain over time-ordered samples, one sample at a time.
struct ChainWalk {
  std::optional<Instant> start;
  double current = 0, peak = 0;
  void add(Instant time, double weighted) {
    if (start && time < *start + UsageCalculator::kBlock) {
      current += weighted;
    } else {
      peak = std::max(peak, current);
      start = time;
      current = weighted;
    }
  }
  std::pair<std::optional<Instant>, double> result() const { return {start, std::max(peak, current)}; }
};

// Moving a block start forward. The samples come in time order, so going on
// from the sample that began the last block finds the same next block as
// searching again from the first sample.
struct AdvanceWalk {
  Instant start;
  void add(Instant time) {
    if (time >= start + UsageCalculator::kBlock) start = time;
  }
};

}  // namespace

struct UsageCalculator::Scratch {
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

UsageCalculator::UsageCalculator() : UsageCalculator(Options{}) {}
UsageCalculator::UsageCalculator(Options options) : options_(options) {
  if (options_.readChunk == 0) options_.readChunk = 1;
}
UsageCalculator::~UsageCalculator() {
  if (watchFd_ >= 0) close(watchFd_);
}

UsageSnapshot UsageCalculator::compute(const Settings& settings, Instant now) {
  const Instant horizon = now - kHorizon;
  scanFiles(settings.claudeRoot, settings, horizon);
  // The read buffer and the parser's space are sized by the largest chunk
  // and line; they are not kept between computations.
  scratch_.reset();

  // A timestamp far ahead of the clock would otherwise start a block that
  // never ends (the block start only moves forwards).
  const Instant latest = now + kBlock;
  const std::vector<Merged>& list = samplesFor(horizon, latest);
  const auto first = std::upper_bound(list.begin(), list.end(), horizon,
                                      [](Instant t, const Merged& m) { return t < m.time; });
  const auto last = std::upper_bound(first, list.end(), latest,
                                     [](Instant t, const Merged& m) { return t < m.time; });
  auto counts = [horizon](const Merged& m) { return m.validFrom <= horizon; };

  const std::optional<Instant> reset = nextWeeklyReset(settings.weeklyResetDate, now);
  const Instant weekStart = reset ? *reset - kWeek : now - kWeek;
  const std::optional<double> weeklyResetsIn =
      reset ? std::optional<double>(*reset - now) : std::nullopt;
  double weekly = 0, scoped = 0;
  ChainWalk chain;
  for (auto it = first; it != last; ++it) {
    if (!counts(*it)) continue;
    chain.add(it->time, it->weighted);
    if (it->time > weekStart && it->time <= now) {
      weekly += it->weighted;
      if (it->scoped) scoped += it->weighted;
    }
  }
  const auto [chainStart, peak] = chain.result();

  if (!currentBlockStart_) currentBlockStart_ = chainStart;
  if (currentBlockStart_) {
    AdvanceWalk advance{*currentBlockStart_};
    for (auto it = first; it != last; ++it)
      if (counts(*it)) advance.add(it->time);
    currentBlockStart_ = advance.start;
  }

  double fiveHour = 0;
  std::optional<double> fiveHourResetsIn;
  if (currentBlockStart_ && now < *currentBlockStart_ + kBlock) {
    const Instant begin = *currentBlockStart_, end = begin + kBlock;
    auto it = std::lower_bound(first, last, begin,
                               [](const Merged& m, Instant t) { return m.time < t; });
    for (; it != last && it->time < end; ++it)
      if (counts(*it)) fiveHour += it->weighted;
    fiveHourResetsIn = end - now;
  }

  UsageSnapshot snapshot;
  snapshot.fiveHour = UsageWindow{fiveHour, std::max({settings.fiveHourLimit, peak, fiveHour}),
                                  fiveHourResetsIn, std::nullopt};
  snapshot.weekly = UsageWindow{weekly, std::max(settings.weeklyLimit, weekly), weeklyResetsIn,
                                std::nullopt};
  snapshot.weeklyFable = UsageWindow{scoped, std::max(settings.weeklyFableLimit, scoped),
                                     weeklyResetsIn, std::nullopt};
  snapshot.scopedLabel = "Fable";
  snapshot.computedAt = now;
  return snapshot;
}

const std::vector<UsageCalculator::Merged>& UsageCalculator::samplesFor(Instant horizon,
                                                                        Instant latest) {
  if (options_.keepMergedSamples) {
    if (!mergedValid_) rebuildMerged();
    return merged_;
  }
  // Straight from the file table: the first copy of each message newer than the horizon.
  collected_.clear();
  std::unordered_set<std::string_view> kept;
  for (const auto& [path, state] : files_)
    for (const Sample& s : state.samples)
      if (s.time > horizon && kept.insert(s.messageId).second && s.time <= latest)
        collected_.push_back(Merged{s.time, s.weighted, kNoEarlierCopy, isScoped(s.model)});
  std::stable_sort(collected_.begin(), collected_.end(),
                   [](const Merged& a, const Merged& b) { return a.time < b.time; });
  return collected_;
}

void UsageCalculator::rebuildMerged() {
  std::size_t total = 0;
  for (const auto& [path, state] : files_) total += state.samples.size();
  merged_.clear();
  merged_.reserve(total);
  // Latest time among the copies of each message seen so far in walk order,
  // in an open-addressing table (this runs whenever any file gained samples).
  struct Slot {
    const std::string* id = nullptr;
    Instant latest = 0;
  };
  std::size_t size = 16;
  while (size < total * 2) size *= 2;
  std::vector<Slot> table(size);
  const std::size_t mask = size - 1;
  const std::hash<std::string_view> hash;
  const std::string* lastModel = nullptr;
  bool lastScoped = false;
  for (const auto& [path, state] : files_) {
    for (const Sample& s : state.samples) {
      std::size_t i = hash(s.messageId) & mask;
      while (table[i].id && *table[i].id != s.messageId) i = (i + 1) & mask;
      Slot& slot = table[i];
      Instant validFrom = kNoEarlierCopy;
      if (!slot.id) {
        slot.id = &s.messageId;
        slot.latest = s.time;
      } else {
        // An earlier copy at least as new always wins over this one.
        if (s.time <= slot.latest) continue;
        validFrom = slot.latest;
        slot.latest = s.time;
      }
      if (!lastModel || *lastModel != s.model) {
        lastModel = &s.model;
        lastScoped = isScoped(s.model);
      }
      merged_.push_back(Merged{s.time, s.weighted, validFrom, lastScoped});
    }
  }
  std::stable_sort(merged_.begin(), merged_.end(),
                   [](const Merged& a, const Merged& b) { return a.time < b.time; });
  mergedValid_ = true;
}

bool UsageCalculator::walkCanBeSkipped(const std::string& root, Instant horizon) {
  if (watchFd_ < 0) return false;
  // Drain whatever arrived; any event at all means another walk.
  bool events = false;
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = read(watchFd_, buffer, sizeof buffer);
    if (n > 0) {
      events = true;
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  if (events || !watchComplete_ || root != watchedRoot_) return false;
  // An earlier horizon may admit files the last walk passed over; and a
  // regular walk covers what no watch reports (other hosts on a network
  // file system, a directory renamed above the root).
  if (horizon < lastWalkHorizon_ || horizon - lastWalkHorizon_ >= kRewalkInterval) return false;
  struct stat st;
  return stat(root.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == rootDevice_ &&
         static_cast<std::uint64_t>(st.st_ino) == rootInode_;
}

void UsageCalculator::scanFiles(const std::string& rootPath, const Settings& settings,
                                Instant horizon) {
  std::string root = rootPath;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (walkCanBeSkipped(root, horizon)) {
    pruneFiles(horizon);
    return;
  }
  watchComplete_ = false;
  int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return;

  if (options_.watchDirectories && root != watchedRoot_ && watchFd_ >= 0) {
    close(watchFd_);  // watches of another tree would only wake us for nothing
    watchFd_ = -1;
  }
  if (options_.watchDirectories && watchFd_ < 0) watchFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  bool complete = watchFd_ >= 0;
  // Each directory is watched before it is read, so a change after its
  // entries were looked at always leaves an event for the next computation.
  auto watch = [&](int fd) {
    if (watchFd_ < 0) return;
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    constexpr std::uint32_t mask = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                   IN_EXCL_UNLINK;
    if (inotify_add_watch(watchFd_, procPath, mask) < 0) complete = false;
  };
  struct stat rootStat {};
  if (fstat(rootFd, &rootStat) != 0) complete = false;
  unreadFiles_ = false;

  // Depth first; each open directory holds one descriptor, so the count is the depth.
  auto walk = [&](auto&& self, int fd, const std::string& dirPath, int depth) -> void {
    watch(fd);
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
      Instant mtime = instantOf(st.st_mtim);
      if (!(mtime > horizon)) continue;
      ingest(dirPath + "/" + name, static_cast<std::uint64_t>(st.st_size), mtime, settings, horizon);
    }
    closedir(dir);
  };
  walk(walk, rootFd, root == "/" ? std::string() : root, 0);

  // A file that could not be read is tried again at the next computation.
  watchComplete_ = complete && !unreadFiles_;
  watchedRoot_ = root;
  rootDevice_ = static_cast<std::uint64_t>(rootStat.st_dev);
  rootInode_ = static_cast<std::uint64_t>(rootStat.st_ino);
  lastWalkHorizon_ = horizon;
  pruneFiles(horizon);
}

void UsageCalculator::pruneFiles(Instant horizon) {
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->second.mtime > horizon) {
      ++it;
      continue;
    }
    if (!it->second.samples.empty()) mergedValid_ = false;
    it = files_.erase(it);
  }
}

void UsageCalculator::ingest(const std::string& path, std::uint64_t size, Instant mtime,
                             const Settings& settings, Instant horizon) {
  FileState& state = files_.try_emplace(path).first->second;
  state.mtime = mtime;
  if (size < state.offset) {
    // Truncated or replaced: what was counted from it no longer stands.
    if (!state.samples.empty()) mergedValid_ = false;
    state = FileState{};
    state.mtime = mtime;
    if (size == 0) return;
  }
  if (size == state.offset) return;

  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    unreadFiles_ = true;
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    unreadFiles_ = true;
    return;
  }

  if (!scratch_) scratch_ = std::make_unique<Scratch>();
  Scratch& scratch = *scratch_;
  const std::size_t chunk = options_.readChunk;
  const std::size_t samplesBefore = state.samples.size();

  // The buffer holds the pending incomplete line followed by the newest chunk,
  // with the parser's padding behind.
  std::size_t used = state.carried.size();
  scratch.reserve(0, used + chunk + simdjson::SIMDJSON_PADDING);
  if (used) std::memcpy(scratch.buffer.get(), state.carried.data(), used);
  for (;;) {
    scratch.reserve(used, used + chunk + simdjson::SIMDJSON_PADDING);
    char* base = scratch.buffer.get();
    ssize_t n = pread(fd, base + used, chunk, static_cast<off_t>(state.offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) unreadFiles_ = true;
    if (n <= 0) break;
    state.offset += static_cast<std::uint64_t>(n);
    std::size_t freshFrom = used;  // the carried bytes hold no line feed
    used += static_cast<std::size_t>(n);
    if (state.skipping) {
      auto* feed = static_cast<char*>(std::memchr(base, '\n', used));
      if (!feed) {
        used = 0;
        continue;
      }
      state.skipping = false;
      used -= static_cast<std::size_t>(feed + 1 - base);
      std::memmove(base, feed + 1, used);
      freshFrom = 0;
    }
    auto* lastFeed = static_cast<char*>(memrchr(base + freshFrom, '\n', used - freshFrom));
    if (lastFeed) {
      std::size_t complete = static_cast<std::size_t>(lastFeed - base);
      parseUsageLines(base, complete, scratch.capacity, state, settings, horizon);
      std::size_t rest = used - complete - 1;
      std::memmove(base, lastFeed + 1, rest);
      used = rest;
    }
    if (used > kMaxLineBytes) {
      used = 0;
      state.skipping = true;
    }
  }
  state.carried.assign(scratch.buffer.get(), used);
  close(fd);

  if (state.samples.size() != samplesBefore) mergedValid_ = false;
  if (state.samples.size() > kPruneThreshold) {
    auto removed = std::erase_if(state.samples, [&](const Sample& s) { return !(s.time > horizon); });
    if (removed) mergedValid_ = false;
  }
}

void UsageCalculator::parseUsageLines(const char* text, std::size_t length, std::size_t padded,
                                      FileState& state, const Settings& settings,
                                      Instant horizon) {
  // Only lines holding the assistant marker can count, so jump from marker to
  // marker instead of visiting every line; most bytes are user lines.
  const char* end = text + length;
  const char* pos = text;
  while (pos < end) {
    const char* hit = findBytes(pos, end, kTypeMarker);
    if (!hit) break;
    auto* feed = static_cast<const char*>(memrchr(pos, '\n', static_cast<std::size_t>(hit - pos)));
    const char* lineStart = feed ? feed + 1 : pos;
    auto* lineEnd = static_cast<const char*>(memchr(hit, '\n', static_cast<std::size_t>(end - hit)));
    if (!lineEnd) lineEnd = end;
    if (findBytes(lineStart, lineEnd, kUsageMarker))
      parseLine(lineStart, static_cast<std::size_t>(lineEnd - lineStart),
                padded - static_cast<std::size_t>(lineStart - text), state, settings, horizon);
    pos = lineEnd + 1;
  }
}

void UsageCalculator::parseLine(const char* line, std::size_t length, std::size_t padded,
                                FileState& state, const Settings& settings, Instant horizon) {
  Scratch& scratch = *scratch_;
  simdjson::padded_string_view input(line, length, padded);
  if (!simdjson::validate_utf8(line, length)) {
    scratch.sanitized = Text::sanitizeUtf8(std::string_view(line, length));
    scratch.sanitized.reserve(scratch.sanitized.size() + simdjson::SIMDJSON_PADDING);
    input = simdjson::padded_string_view(scratch.sanitized.data(), scratch.sanitized.size(),
                                         scratch.sanitized.capacity());
  }

  od::document doc;
  if (scratch.parser.iterate(input).get(doc)) return;
  od::object top;
  if (doc.get_object().get(top)) return;

  bool assistant = false, haveMessage = false, haveId = false, haveUsage = false;
  bool haveTimestamp = false, haveModel = false;
  std::string_view id, model, timestamp;
  double inputTokens = 0, outputTokens = 0, cacheCreate = 0, cacheRead = 0;

  for (auto fieldResult : top) {
    if (fieldResult.error()) return;
    od::field field = fieldResult.value_unsafe();
    std::string_view key;
    if (field.unescaped_key().get(key)) return;
    od::value value = field.value();
    if (key == "type") {
      std::string_view type;
      assistant = !value.get_string().get(type) && type == "assistant";
    } else if (key == "timestamp") {
      haveTimestamp = !value.get_string().get(timestamp);
    } else if (key == "message") {
      haveMessage = haveId = haveUsage = haveModel = false;
      inputTokens = outputTokens = cacheCreate = cacheRead = 0;
      od::object message;
      if (value.get_object().get(message)) continue;
      haveMessage = true;
      for (auto messageField : message) {
        if (messageField.error()) return;
        od::field mf = messageField.value_unsafe();
        std::string_view mkey;
        if (mf.unescaped_key().get(mkey)) return;
        od::value mvalue = mf.value();
        if (mkey == "id") {
          haveId = !mvalue.get_string().get(id);
        } else if (mkey == "model") {
          haveModel = !mvalue.get_string().get(model);
        } else if (mkey == "usage") {
          inputTokens = outputTokens = cacheCreate = cacheRead = 0;
          od::object usage;
          haveUsage = !mvalue.get_object().get(usage);
          if (!haveUsage) continue;
          for (auto usageField : usage) {
            if (usageField.error()) return;
            od::field uf = usageField.value_unsafe();
            std::string_view ukey;
            if (uf.unescaped_key().get(ukey)) return;
            if (ukey == "input_tokens") inputTokens = tokenCount(uf.value());
            else if (ukey == "output_tokens") outputTokens = tokenCount(uf.value());
            else if (ukey == "cache_creation_input_tokens") cacheCreate = tokenCount(uf.value());
            else if (ukey == "cache_read_input_tokens") cacheRead = tokenCount(uf.value());
          }
        }
      }
    }
  }
  // Nothing may follow the object.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return;
  if (!assistant || !haveMessage || !haveId || !haveUsage || !haveTimestamp) return;

  std::optional<Instant> time = JSONLine::date(timestamp);
  if (!time || !(*time > horizon)) return;
  if (!state.seenIds.emplace(id).second) return;

  double weighted = inputTokens * settings.weightInput + outputTokens * settings.weightOutput +
                    cacheCreate * settings.weightCacheCreate + cacheRead * settings.weightCacheRead;
  if (!std::isfinite(weighted)) weighted = 0;
  state.samples.push_back(
      Sample{std::string(id), *time, weighted, haveModel ? lowerModel(model) : std::string()});
}

std::optional<Instant> UsageCalculator::nextWeeklyReset(std::optional<Instant> anchor, Instant now) {
  if (!anchor) return std::nullopt;
  double k = std::ceil((now - *anchor) / kWeek);
  if (!(k > 0)) k = 0;
  Instant candidate = *anchor + k * kWeek;
  return candidate > now ? candidate : candidate + kWeek;
}

std::pair<std::optional<Instant>, double> UsageCalculator::deriveChain(
    const std::vector<Sample>& samples) {
  ChainWalk chain;
  for (const Sample& s : samples) chain.add(s.time, s.weighted);
  return chain.result();
}

std::optional<Instant> UsageCalculator::advance(std::optional<Instant> anchor,
                                                const std::vector<Sample>& samples) {
  if (!anchor) return std::nullopt;
  AdvanceWalk walk{*anchor};
  for (const Sample& s : samples) walk.add(s.time);
  return walk.start;
}

}  // namespace qs
