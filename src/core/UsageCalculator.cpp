#include "core/UsageCalculator.h"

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

#include "core/JSONLine.h"
#include "core/UsageCache.h"
#include "core/Text.h"

namespace qs {

namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view kTypeMarker = "\"type\":\"assistant\"";
constexpr std::string_view kUsageMarker = "\"usage\"";
constexpr Instant kNever = std::numeric_limits<double>::infinity();
// Transcripts live a few levels deep; a deeper tree is no projects directory.
constexpr int kMaxDepth = 64;
// Interned model names are numbered in 16 bits; past that a new name counts unnamed.
constexpr std::size_t kMaxModels = 65535;
constexpr std::uint16_t kRemoved = 2;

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

// The cores this process may run on (taskset, cgroups' cpusets), not all the machine's.
unsigned coresAllowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t slotOf(std::uint64_t hash, std::size_t mask) {
  return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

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
struct UsageCalculator::FileRead {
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
struct UsageCalculator::Reader {
  Scratch scratch;
  std::vector<std::string> models;  // raw names as written
  std::unordered_map<std::string, std::uint32_t> modelIndex;
  std::uint32_t lastModel = 0;

  void read(FileRead& file, Instant horizon, std::size_t chunk);
  void parseLines(const char* text, std::size_t length, std::size_t padded, FileRead& file, Instant horizon);
  void parseLine(const char* line, std::size_t length, std::size_t padded, FileRead& file, Instant horizon);
  std::uint32_t modelOf(std::string_view raw);
};

UsageCalculator::UsageCalculator() : UsageCalculator(Options{}) {}
UsageCalculator::UsageCalculator(Options options) : options_(std::move(options)) {
  if (options_.readChunk == 0) options_.readChunk = 1;
  models_.emplace_back();
  modelScoped_.push_back(false);
  modelIndex_.emplace(std::string(), 0);
  table_.assign(16, 0);
}
UsageCalculator::~UsageCalculator() = default;

inline double UsageCalculator::weightOf(const Message& m, const Settings& settings) const {
  double weighted;
  if (!(m.flags & kWideCounts)) [[likely]] {
    weighted = m.counts[0] * settings.weightInput + m.counts[1] * settings.weightOutput +
               m.counts[2] * settings.weightCacheCreate + m.counts[3] * settings.weightCacheRead;
  } else {
    const auto& c = wide_[m.counts[0]];
    weighted = c[0] * settings.weightInput + c[1] * settings.weightOutput + c[2] * settings.weightCacheCreate +
               c[3] * settings.weightCacheRead;
  }
  return std::isfinite(weighted) ? weighted : 0;
}

UsageSnapshot UsageCalculator::compute(const Settings& settings, Instant now) {
  const Instant horizon = now - kHorizon;
  // Messages keep their weighted count; other weights weigh them all anew.
  const double weights[4] = {settings.weightInput, settings.weightOutput, settings.weightCacheCreate,
                             settings.weightCacheRead};
  bool fromCache = false;
  if (!cacheTried_) {
    cacheTried_ = true;
    fromCache = !options_.cachePath.empty() && UsageCache::load(*this, options_.cachePath, settings.claudeRoot, horizon);
    startedFromCache_ = fromCache;
  }
  const bool reweigh = fromCache || !std::equal(weights, weights + 4, weights_);
  std::copy(weights, weights + 4, weights_);
  scanFiles(settings.claudeRoot, horizon);
  flushForgets();
  if (fromCache) dropUnmatchedCacheEntries();
  if (reweigh) {
    for (Message& m : messages_) {
      double counts[4];
      countsOf(m, counts);
      m.weighted = weigh(counts);
    }
  }
  if (removed_) {
    compact(-kNever);
    removed_ = false;
  }
  combineCopies(horizon);
  orderMessages();

  // A timestamp far ahead of the clock would otherwise start a block that
  // never ends (the block start only moves forwards).
  const Instant latest = now + kBlock;
  auto [first, last] = countedRange(horizon, latest);
  if (first >= kPruneThreshold && first * 4 >= messages_.size()) {
    compact(horizon);
    orderMessages();
    std::tie(first, last) = countedRange(horizon, latest);
  }

  const std::optional<Instant> reset = nextWeeklyReset(settings.weeklyResetDate, now);
  const Instant weekStart = reset ? *reset - kWeek : now - kWeek;
  const std::optional<double> weeklyResetsIn =
      reset ? std::optional<double>(*reset - now) : std::nullopt;
  double weekly = 0, scoped = 0;
  ChainWalk chain;
  // With a block start kept from before, it moves on in the same pass.
  const bool advancing = currentBlockStart_.has_value();
  AdvanceWalk advance{advancing ? *currentBlockStart_ : 0};
  for (std::size_t k = first; k < last; ++k) {
    const Message& m = messages_[k];
    const double w = m.weighted;
    chain.add(m.time, w);
    if (advancing) advance.add(m.time);
    if (m.time > weekStart && m.time <= now) {
      weekly += w;
      if (modelScoped_[m.model]) scoped += w;
    }
  }
  const auto [chainStart, peak] = chain.result();
  // A start taken from the chain is the start of its last block, which no
  // later sample moves on.
  currentBlockStart_ = advancing ? std::optional<Instant>(advance.start) : chainStart;

  double fiveHour = 0;
  std::optional<double> fiveHourResetsIn;
  blockSamples_.clear();
  if (currentBlockStart_ && now < *currentBlockStart_ + kBlock) {
    const Instant begin = *currentBlockStart_, end = begin + kBlock;
    auto it = std::lower_bound(messages_.begin() + static_cast<std::ptrdiff_t>(first),
                               messages_.begin() + static_cast<std::ptrdiff_t>(last), begin,
                               [](const Message& m, Instant t) { return m.time < t; });
    for (; it != messages_.begin() + static_cast<std::ptrdiff_t>(last) && it->time < end; ++it) {
      fiveHour += it->weighted;
      blockSamples_.emplace_back(it->time, it->weighted);
    }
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
  // A panel writes what changed now and then; a one-shot run at its end.
  if (!options_.cachePath.empty() && cacheStale_ &&
      (now - lastCacheSave_ >= kCacheSaveInterval || now < lastCacheSave_)) {
    lastCacheSave_ = now;
    cacheStale_ = false;
    UsageCache::save(*this, options_.cachePath, settings.claudeRoot, horizon);
  }
  return snapshot;
}

std::vector<UsageCalculator::Sample> UsageCalculator::samples(const Settings& settings,
                                                              Instant now) const {
  std::vector<Sample> out;
  if (sorted_ != messages_.size() || !orderValid_) return out;
  const auto [first, last] = countedRange(now - kHorizon, now + kBlock);
  out.reserve(last - first);
  for (std::size_t k = first; k < last; ++k) {
    const Message& m = messages_[k];
    out.push_back(Sample{m.time, weightOf(m, settings), models_[m.model]});
  }
  return out;
}

std::size_t UsageCalculator::messageBytes() const {
  std::size_t bytes = messages_.capacity() * sizeof(Message) + table_.capacity() * sizeof(std::uint32_t) +
                      wide_.capacity() * sizeof(wide_[0]);
  for (const auto& [hash, list] : copies_) bytes += 48 + list.capacity() * sizeof(Copy);
  return bytes;
}

std::pair<std::size_t, std::size_t> UsageCalculator::countedRange(Instant horizon, Instant latest) const {
  auto later = [](Instant t, const Message& m) { return t < m.time; };
  auto first = std::upper_bound(messages_.begin(), messages_.end(), horizon, later);
  auto last = std::upper_bound(first, messages_.end(), latest, later);
  return {static_cast<std::size_t>(first - messages_.begin()), static_cast<std::size_t>(last - messages_.begin())};
}

void UsageCalculator::countsOf(const Message& m, double out[4]) const {
  if (m.flags & kWideCounts) {
    const auto& w = wide_[m.counts[0]];
    for (int i = 0; i < 4; ++i) out[i] = w[static_cast<std::size_t>(i)];
    return;
  }
  for (int i = 0; i < 4; ++i) out[i] = m.counts[i];
}

double UsageCalculator::weigh(const double counts[4]) const {
  double weighted = counts[0] * weights_[0] + counts[1] * weights_[1] + counts[2] * weights_[2] +
                    counts[3] * weights_[3];
  return std::isfinite(weighted) ? weighted : 0;
}

void UsageCalculator::storeCounts(Message& m, const double counts[4]) {
  m.weighted = weigh(counts);
  if (m.flags & kWideCounts) {
    auto& w = wide_[m.counts[0]];
    for (int i = 0; i < 4; ++i) w[static_cast<std::size_t>(i)] = counts[i];
    return;
  }
  bool whole = true;
  for (int i = 0; i < 4; ++i)
    whole = whole && counts[i] <= 4294967295.0 && counts[i] == std::floor(counts[i]);
  if (whole) {
    for (int i = 0; i < 4; ++i) m.counts[i] = static_cast<std::uint32_t>(counts[i]);
    return;
  }
  m.flags |= kWideCounts;
  m.counts[0] = static_cast<std::uint32_t>(wide_.size());
  wide_.push_back({counts[0], counts[1], counts[2], counts[3]});
}

std::uint16_t UsageCalculator::internModel(std::string_view lowered) {
  if (lowered.empty()) return 0;
  auto it = modelIndex_.find(std::string(lowered));
  if (it != modelIndex_.end()) return it->second;
  if (models_.size() >= kMaxModels) return 0;
  auto index = static_cast<std::uint16_t>(models_.size());
  models_.emplace_back(lowered);
  modelScoped_.push_back(isScoped(lowered));
  modelIndex_.emplace(std::string(lowered), index);
  return index;
}

std::uint16_t UsageCalculator::modelIndexOf(std::string_view raw) {
  if (raw.empty()) return 0;
  // The lines of one file nearly always name one model.
  if (raw == lastRawModel_ && !lastRawModel_.empty()) return lastModelIndex_;
  lastRawModel_.assign(raw);
  lastModelIndex_ = internModel(lowerModel(raw));
  return lastModelIndex_;
}

std::uint32_t* UsageCalculator::slotAt(std::size_t index) {
  const std::size_t mask = table_.size() - 1;
  std::size_t i = slotOf(messages_[index].idHash, mask);
  while (table_[i] != index + 1) i = (i + 1) & mask;
  return &table_[i];
}

std::uint32_t* UsageCalculator::slotFor(std::uint64_t idHash) {
  const std::size_t mask = table_.size() - 1;
  std::size_t i = slotOf(idHash, mask);
  while (table_[i] && messages_[table_[i] - 1].idHash != idHash) i = (i + 1) & mask;
  return &table_[i];
}

void UsageCalculator::rehash(std::size_t capacity) {
  std::size_t size = 16;
  while (size < capacity * 2) size *= 2;
  table_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t k = 0; k < messages_.size(); ++k) {
    std::size_t i = slotOf(messages_[k].idHash, mask);
    while (table_[i]) i = (i + 1) & mask;
    table_[i] = static_cast<std::uint32_t>(k + 1);
  }
}

bool UsageCalculator::rehashDistinct() {
  std::size_t size = 16;
  while (size < messages_.size() * 2) size *= 2;
  table_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t k = 0; k < messages_.size(); ++k) {
    const std::uint64_t id = messages_[k].idHash;
    std::size_t i = slotOf(id, mask);
    for (; table_[i]; i = (i + 1) & mask)
      if (messages_[table_[i] - 1].idHash == id) return false;
    table_[i] = static_cast<std::uint32_t>(k + 1);
  }
  return true;
}

void UsageCalculator::orderMessages() {
  // The table itself is kept in time order, so a computation walks it front
  // to back; messages added since the last computation wait at its end.
  auto before = [](const Message& a, const Message& b) {
    return a.time < b.time || (a.time == b.time && a.idHash < b.idHash);
  };
  if (!orderValid_ || !options_.keepMergedSamples) {
    std::sort(messages_.begin(), messages_.end(), before);
    rehash(messages_.size());
  } else if (sorted_ < messages_.size()) {
    const auto mid = messages_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    // Only the messages from where the earliest new one belongs move;
    // appended replies are usually the latest, so that is a short stretch.
    const Message& earliest = *std::min_element(mid, messages_.end(), before);
    const std::size_t start = static_cast<std::size_t>(
        std::upper_bound(messages_.begin(), mid, earliest, before) - messages_.begin());
    if ((messages_.size() - start) * 4 > messages_.size()) {
      std::sort(mid, messages_.end(), before);
      std::inplace_merge(messages_.begin() + static_cast<std::ptrdiff_t>(start), mid, messages_.end(), before);
      rehash(messages_.size());
    } else {
      // Each moved message's slot is found while the table still matches.
      const std::size_t count = messages_.size() - start;
      std::vector<std::uint32_t*> slots(count);
      std::vector<std::uint32_t> from(count);
      for (std::size_t k = 0; k < count; ++k) {
        slots[k] = slotAt(start + k);
        from[k] = static_cast<std::uint32_t>(start + k);
      }
      auto fromBefore = [&](std::uint32_t x, std::uint32_t y) { return before(messages_[x], messages_[y]); };
      const auto fromMid = from.begin() + static_cast<std::ptrdiff_t>(sorted_ - start);
      std::sort(fromMid, from.end(), fromBefore);
      std::inplace_merge(from.begin(), fromMid, from.end(), fromBefore);
      std::vector<Message> moved(count);
      for (std::size_t k = 0; k < count; ++k) moved[k] = messages_[from[k]];
      for (std::size_t k = 0; k < count; ++k) {
        messages_[start + k] = moved[k];
        *slots[from[k] - start] = static_cast<std::uint32_t>(start + k + 1);
      }
    }
  }
  sorted_ = messages_.size();
  orderValid_ = true;
}

void UsageCalculator::combine(Message& m, const std::vector<Copy>& copies, Instant horizon) {
  // The copies newer than the horizon count; when none does, the message
  // keeps its earliest time, which leaves it uncounted.
  Instant time = kNever;
  double counts[4] = {0, 0, 0, 0};
  std::uint16_t model = 0;
  bool any = false;
  for (const Copy& c : copies)
    if (c.time > horizon) any = true;
  for (const Copy& c : copies) {
    if (any && !(c.time > horizon)) continue;
    if (c.time < time || (c.time == time && model == 0)) {
      time = c.time;
      if (c.model) model = c.model;
    }
    if (!model) model = c.model;
    for (int i = 0; i < 4; ++i) counts[i] = std::max(counts[i], c.counts[i]);
  }
  if (m.time != time) orderValid_ = false;
  m.time = time;
  m.model = model;
  storeCounts(m, counts);
}

void UsageCalculator::combineCopies(Instant horizon) {
  if (copies_.empty()) return;
  if (!options_.keepMergedSamples) copiesChanged_ = true;
  if (!copiesChanged_ && horizon >= copiesHorizon_ && horizon < nextCopyExpiry_) return;
  nextCopyExpiry_ = kNever;
  for (const auto& [hash, list] : copies_) {
    std::uint32_t slot = *slotFor(hash);
    if (!slot) continue;
    combine(messages_[slot - 1], list, horizon);
    for (const Copy& c : list)
      if (c.time > horizon) nextCopyExpiry_ = std::min(nextCopyExpiry_, c.time);
  }
  copiesHorizon_ = horizon;
  copiesChanged_ = false;
}

void UsageCalculator::addLine(FileState& state, std::uint64_t idHash, Instant time, const double counts[4],
                              std::string_view model) {
  if ((messages_.size() + 1) * 2 > table_.size()) rehash(messages_.size() + 1);
  std::uint32_t* slot = slotFor(idHash);
  auto newMessage = [&](Message& m) {
    m.idHash = idHash;
    m.time = time;
    m.latest = time;
    m.file = state.index;
    m.flags = 0;
    m.model = modelIndexOf(model);
    storeCounts(m, counts);
    ++state.messages;
  };
  if (!*slot) {
    messages_.emplace_back();
    newMessage(messages_.back());
    *slot = static_cast<std::uint32_t>(messages_.size());
    return;
  }
  Message& m = messages_[*slot - 1];
  if (m.flags & kRemoved) {
    // Its file was truncated or dropped in this computation; it stands anew.
    newMessage(m);
    orderValid_ = false;
    return;
  }
  if (m.file == state.index) {
    double merged[4];
    countsOf(m, merged);
    for (int i = 0; i < 4; ++i) merged[i] = std::max(merged[i], counts[i]);
    storeCounts(m, merged);
    if (time < m.time) {
      m.time = time;
      orderValid_ = false;
    }
    m.latest = std::max(m.latest, time);
    if (!m.model && !model.empty()) m.model = modelIndexOf(model);
    return;
  }
  // The message stands in another file too (a forked or copied session):
  // keep each file's lines apart, so either file can go on its own.
  std::vector<Copy>& list = copies_[idHash];
  if (m.file != kManyFiles) {
    Copy first{m.file, m.time, m.latest, {}, m.model};
    countsOf(m, first.counts);
    list.push_back(first);
    m.file = kManyFiles;
  }
  copiesChanged_ = true;
  for (Copy& c : list) {
    if (c.file != state.index) continue;
    for (int i = 0; i < 4; ++i) c.counts[i] = std::max(c.counts[i], counts[i]);
    c.time = std::min(c.time, time);
    c.latest = std::max(c.latest, time);
    if (!c.model && !model.empty()) c.model = modelIndexOf(model);
    return;
  }
  Copy added{state.index, time, time, {counts[0], counts[1], counts[2], counts[3]}, modelIndexOf(model)};
  list.push_back(added);
  ++state.messages;
}

void UsageCalculator::forgetFiles(const std::unordered_set<std::uint32_t>& files) {
  if (files.empty()) return;
  bool any = false;
  for (Message& m : messages_) {
    if (m.file != kManyFiles) {
      if (files.count(m.file)) {
        m.flags |= kRemoved;
        any = true;
      }
    } else {
      auto it = copies_.find(m.idHash);
      if (it == copies_.end()) continue;
      auto& list = it->second;
      auto removed = std::erase_if(list, [&files](const Copy& c) { return files.count(c.file) != 0; });
      if (!removed) continue;
      any = true;
      copiesChanged_ = true;
      if (list.empty()) {
        copies_.erase(it);
        m.flags |= kRemoved;
      } else if (list.size() == 1) {
        // One file left: the message is that file's again.
        const Copy c = list.front();
        copies_.erase(it);
        if (m.time != c.time) orderValid_ = false;
        m.file = c.file;
        m.time = c.time;
        m.latest = c.latest;
        m.model = c.model;
        storeCounts(m, c.counts);
      }
    }
  }
  if (any) orderValid_ = false;
}

void UsageCalculator::compact(Instant horizon) {
  // Drops removed messages and those behind `horizon`, and renumbers the rest.
  std::vector<Message> kept;
  std::vector<std::array<double, 4>> wide;
  kept.reserve(messages_.size());
  for (const Message& m : messages_) {
    if ((m.flags & kRemoved) || !(m.time > horizon)) {
      if (m.file == kManyFiles) copies_.erase(m.idHash);
      continue;
    }
    kept.push_back(m);
    if (m.flags & kWideCounts) {
      kept.back().counts[0] = static_cast<std::uint32_t>(wide.size());
      wide.push_back(wide_[m.counts[0]]);
    }
  }
  messages_ = std::move(kept);
  wide_ = std::move(wide);
  sorted_ = 0;
  orderValid_ = false;
  rehash(messages_.size());
  std::unordered_map<std::uint32_t, FileState*> byIndex;
  for (auto& [path, state] : files_) {
    state.messages = 0;
    byIndex.emplace(state.index, &state);
  }
  auto count = [&](std::uint32_t file) {
    if (auto it = byIndex.find(file); it != byIndex.end()) ++it->second->messages;
  };
  for (const Message& m : messages_) {
    if (m.file != kManyFiles) {
      count(m.file);
      continue;
    }
    for (const Copy& c : copies_[m.idHash]) count(c.file);
  }
}

void UsageCalculator::noteExternalWatch(bool complete, bool changed, std::vector<std::string> written,
                                        bool onlyWritten) {
  externalWatch_ = true;
  externalComplete_ = complete;
  externalChanged_ = changed;
  externalWritten_ = std::move(written);
  externalOnlyWritten_ = onlyWritten;
}

bool UsageCalculator::walkCanBeSkipped(const std::string& root, Instant horizon) {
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

void UsageCalculator::scanFiles(const std::string& rootPath, Instant horizon) {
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

void UsageCalculator::pruneFiles(Instant horizon) {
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
  if (!gone.empty()) {
    forgetFiles(gone);
    removed_ = true;
  }
}

void UsageCalculator::dropUnmatchedCacheEntries() {
  // A cached file the walk did not find (deleted, renamed, aged) counts no
  // more, as in a run without the cache.
  for (auto it = files_.begin(); it != files_.end();) {
    if (!it->second.fromCache) {
      ++it;
      continue;
    }
    if (it->second.messages) forgetPending_.insert(it->second.index);
    it = files_.erase(it);
    cacheStale_ = true;
  }
  flushForgets();
}

void UsageCalculator::flushForgets() {
  if (forgetPending_.empty()) return;
  forgetFiles(forgetPending_);
  forgetPending_.clear();
  removed_ = true;
}

void UsageCalculator::restart(FileState& state) {
  // Forgotten together before any new line is applied: one pass over the table for all.
  if (state.messages) forgetPending_.insert(state.index);
  carriedBytes_ -= state.carried.size();
  state = FileState{};
  state.index = nextFileIndex_++;
}

void UsageCalculator::prepare(const std::string& path, const struct stat& st, std::vector<FileRead>& reads) {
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
      same = fd >= 0 && UsageCache::hashFile(fd, state.hashedOffset) == std::optional(state.hash);
      if (fd >= 0) close(fd);
    }
    if (!same) {
      restart(state);
      cacheStale_ = true;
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
    cacheStale_ = true;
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

void UsageCalculator::readAll(std::vector<FileRead>& reads, Instant horizon) {
  flushForgets();
  if (reads.empty()) return;
  cacheStale_ = true;
  std::uint64_t bytes = 0;
  for (const FileRead& r : reads) bytes += r.bytes;
  unsigned threads = options_.threads ? options_.threads : coresAllowed();
  // A thread pays for itself only over a few MiB of new bytes.
  threads = static_cast<unsigned>(std::min<std::uint64_t>(
      {threads, reads.size(), std::max<std::uint64_t>(1, bytes / kBytesPerThread)}));
  if (options_.threads) threads = std::min<unsigned>(options_.threads, static_cast<unsigned>(reads.size()));
  const std::size_t chunk = options_.readChunk;
  if (threads <= 1) {
    Reader reader;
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

void UsageCalculator::apply(FileRead& read, const Reader& reader) {
  FileState& state = *read.state;
  if (read.unread) unreadFiles_ = true;
  for (const LineRecord& line : read.lines)
    addLine(state, line.idHash, line.time, line.counts,
            line.model ? std::string_view(reader.models[line.model - 1]) : std::string_view());
  state.offset = read.offset;
  state.skipping = read.skipping;
  state.hash = read.hash;
  state.hashedOffset = read.hashedOffset;
  if (carriedBytes_ + read.carried.size() > kMaxCarriedBytes) {
    // Read again from the file when the line goes on.
    state.offset -= read.carried.size();
    read.carried.clear();
  }
  carriedBytes_ += read.carried.size();
  state.carried = std::move(read.carried);
}

void UsageCalculator::Reader::read(FileRead& file, Instant horizon, std::size_t chunk) {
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
  file.carried.assign(scratch.buffer.get(), used);
  // The cache's hash, taken while the file is still open: a later rewrite shows as a mismatch.
  const std::uint64_t end = file.skipping ? file.offset : file.offset - used;
  if (auto h = UsageCache::hashFile(fd, end)) {
    file.hash = *h;
    file.hashedOffset = end;
  }
  close(fd);
}

void UsageCalculator::Reader::parseLines(const char* text, std::size_t length, std::size_t padded,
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

std::uint32_t UsageCalculator::Reader::modelOf(std::string_view raw) {
  if (raw.empty()) return 0;
  // The lines of one file nearly always name one model.
  if (!models.empty() && models[lastModel] == raw) return lastModel + 1;
  auto [it, added] = modelIndex.try_emplace(std::string(raw), static_cast<std::uint32_t>(models.size()));
  if (added) models.emplace_back(raw);
  lastModel = it->second;
  return lastModel + 1;
}

void UsageCalculator::Reader::parseLine(const char* line, std::size_t length, std::size_t padded,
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
