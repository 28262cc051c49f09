#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/Settings.h"
#include "core/UsageSnapshot.h"

struct stat;

namespace qs {

// Local estimate of token usage from the transcripts under the projects
// directory. Reads each recent transcript incrementally (only what was
// appended since the last computation), keeps one sample per assistant
// message and derives the five-hour block, the week and the week of the
// scoped model family.
//
// Claude Code writes a streamed reply as several lines with one message id,
// the real output count only on the last; so a message counts once over all
// files, with the largest of each count over all its lines, at the earliest
// timestamp among them. A line read later (in a later computation or another
// file) updates the message already counted. Ids are held as 64-bit hashes
// and model names interned (the first 65535 distinct names; later ones count
// as unnamed), so a message costs under 64 bytes. Not thread-safe: one owner,
// one thread.
class UsageCalculator {
 public:
  // One counted message as the windows see it.
  struct Sample {
    Instant time = 0;
    double weighted = 0;
    std::string model;  // lower-cased; empty when its lines had none
    bool operator==(const Sample&) const = default;
  };

  struct FileState {
    Instant mtime = 0;
    std::uint64_t offset = 0;   // bytes consumed, the carried tail included
    std::string carried;        // an incomplete last line, without line feed
    std::size_t messages = 0;   // messages with a line in this file still kept
    std::uint32_t index = 0;    // the file's number in the message table
    // The pending line outgrew kMaxLineBytes: its bytes up to the next line
    // feed are dropped as they are read.
    bool skipping = false;
    // As last seen, so a cached state can be matched to the file on disk.
    std::uint64_t device = 0, inode = 0, size = 0;
    Instant ctime = 0;
    // Of the bytes before `hashedOffset` (the first and the last few KiB).
    std::uint64_t hash = 0, hashedOffset = 0;
    bool fromCache = false;     // restored from the cache, not yet matched to its file
  };

  static constexpr double kHorizon = 622800;  // seven days and five hours
  static constexpr double kWeek = 604800;
  static constexpr double kBlock = 18000;
  // Small enough that a chunk is still in cache when it is searched.
  static constexpr std::size_t kReadChunk = 262144;
  // Messages behind the horizon are dropped once there are this many of them
  // (and at least a quarter of all), so memory follows the horizon.
  // Longest line kept for parsing; no real usage line comes near it. A longer
  // one (a preallocated or NUL-filled file) is skipped, bounding the memory.
  static constexpr std::size_t kMaxLineBytes = 8 << 20;
  static constexpr std::size_t kPruneThreshold = 4096;
  // Incomplete lines held over all files. Past it a file keeps none and reads
  // its incomplete line again from the file next time, so a tree of files that
  // all end in long unfinished lines cannot hold their bytes.
  static constexpr std::size_t kMaxCarriedBytes = 32 << 20;
  // A single token count above this is no real message; it counts as missing.
  static constexpr double kMaxTokenCount = 1e12;
  // Longest stretch (seconds of `now`) in which watched, unchanged directories are not walked.
  static constexpr double kRewalkInterval = 60;
  // Longest stretch (seconds of `now`) a changed state waits to be written to the cache.
  static constexpr double kCacheSaveInterval = 600;
  // New bytes that make another reading thread worth starting.
  static constexpr std::uint64_t kBytesPerThread = 4 << 20;

  struct Options {
    std::size_t readChunk = kReadChunk;
    // Keep the time-ordered message list between computations and merge new
    // messages into it; off sorts it anew every time (same results, slower).
    bool keepMergedSamples = true;
    // Threads reading files when many bytes are new; 0: one per core.
    // Any number gives the same figures.
    unsigned threads = 0;
    // Where the state is kept between runs (see UsageCache); empty: nowhere.
    std::string cachePath;
  };

  UsageCalculator();
  explicit UsageCalculator(Options options);
  ~UsageCalculator();
  UsageCalculator(const UsageCalculator&) = delete;
  UsageCalculator& operator=(const UsageCalculator&) = delete;

  UsageSnapshot compute(const Settings& settings, Instant now);

  // Without a note every computation walks the tree. For an owner whose own
  // watch covers the whole tree: before a computation, whether that watch covered
  // every directory under the root and whether it saw anything change since
  // the previous call. The next computation may then skip the walk. When all
  // it saw were writes to the transcripts `written` (no entry came or went),
  // only those are read again: pass `onlyWritten` true.
  void noteExternalWatch(bool complete, bool changed, std::vector<std::string> written = {},
                         bool onlyWritten = false);

  std::optional<Instant> currentBlockStart() const { return currentBlockStart_; }
  // (time, weighted tokens) of the replies the last compute() counted in the
  // open five-hour block, time-ordered; empty when no block was open.
  const std::vector<std::pair<Instant, double>>& currentBlockSamples() const { return blockSamples_; }
  // Keyed by absolute path.
  const std::map<std::string, FileState>& files() const { return files_; }
  // The messages that count for `now` (newer than the horizon, not ahead of
  // the clock by more than a block), in time order, weighted with the
  // weights of `settings`. Reads nothing: empty before the first computation.
  std::vector<Sample> samples(const Settings& settings, Instant now) const;
  // Whether the first computation started from the cache rather than from nothing.
  bool startedFromCache() const { return startedFromCache_; }
  // Messages held, counted or not yet pruned.
  std::size_t messageCount() const { return messages_.size(); }
  // Bytes held for the messages (table, index and side records), not counting the file table.
  std::size_t messageBytes() const;

  // The first instant strictly after `now` that lies a whole number of weeks from the anchor.
  static std::optional<Instant> nextWeeklyReset(std::optional<Instant> anchor, Instant now);
  // Over time-ordered samples: the start of the last five-hour block and the heaviest block total.
  static std::pair<std::optional<Instant>, double> deriveChain(const std::vector<Sample>& samples);
  // Moves a block start forward, block by block, onto the samples (time-ordered) that start new blocks.
  static std::optional<Instant> advance(std::optional<Instant> anchor, const std::vector<Sample>& samples);

 private:
  friend class UsageCache;
  struct Scratch;
  struct Reader;
  struct FileRead;
  // Token counts as read: whole counts below 2^32 inline, any other value
  // (fractions, very large counts) in `wide_`, which the flag marks.
  struct Message {
    std::uint64_t idHash;
    Instant time;               // earliest line of the copies that count
    Instant latest;             // latest line of its only copy
    double weighted;            // with the weights of the latest computation
    std::uint32_t counts[4];    // input, output, cache creation, cache read
    std::uint32_t file;         // the file of its only copy, or kManyFiles
    std::uint16_t model;        // into models_
    std::uint16_t flags;
  };
  // A message's lines in one file, kept only for messages found in several files.
  struct Copy {
    std::uint32_t file;
    Instant time;
    Instant latest;
    double counts[4];
    std::uint16_t model;
  };
  static constexpr std::uint32_t kManyFiles = 0xffffffffu;
  static constexpr std::uint16_t kWideCounts = 1;

  void scanFiles(const std::string& root, Instant horizon);
  bool walkCanBeSkipped(const std::string& root, Instant horizon);
  void pruneFiles(Instant horizon);
  // Matches the file's state to what is on disk and queues what is new in it.
  void prepare(const std::string& path, const struct stat& st, std::vector<FileRead>& reads);
  void restart(FileState& state);
  void flushForgets();
  void readAll(std::vector<FileRead>& reads, Instant horizon);
  void apply(FileRead& read, const Reader& reader);
  void dropUnmatchedCacheEntries();
  void addLine(FileState& state, std::uint64_t idHash, Instant time, const double counts[4],
               std::string_view model);

  std::uint16_t internModel(std::string_view lowered);
  std::uint16_t modelIndexOf(std::string_view raw);
  void countsOf(const Message& m, double out[4]) const;
  void storeCounts(Message& m, const double counts[4]);
  double weigh(const double counts[4]) const;
  std::uint32_t* slotFor(std::uint64_t idHash);
  std::uint32_t* slotAt(std::size_t index);  // the slot that holds message `index`
  void rehash(std::size_t capacity);
  bool rehashDistinct();  // false when two messages share an id
  void forgetFiles(const std::unordered_set<std::uint32_t>& files);
  void compact(Instant horizon);
  void combineCopies(Instant horizon);
  void combine(Message& m, const std::vector<Copy>& copies, Instant horizon);
  void orderMessages();
  double weightOf(const Message& m, const Settings& settings) const;
  // Positions in messages_ of the first message newer than `horizon` and the
  // first later than `latest`.
  std::pair<std::size_t, std::size_t> countedRange(Instant horizon, Instant latest) const;

  Options options_;
  std::map<std::string, FileState> files_;
  std::uint32_t nextFileIndex_ = 0;
  Instant earliestMtime_ = -std::numeric_limits<double>::infinity();  // no later than any file's mtime
  std::optional<Instant> currentBlockStart_;
  double weights_[4] = {0, 0, 0, 0};  // input, output, cache creation, cache read
  std::size_t carriedBytes_ = 0;  // of every file's `carried`
  std::unordered_set<std::uint32_t> forgetPending_;  // files whose messages no longer stand

  std::vector<Message> messages_;             // in time order up to sorted_
  std::vector<std::uint32_t> table_;          // open addressing: message index + 1, 0 for empty
  std::size_t sorted_ = 0;    // messages_[0, sorted_) are in (time, id hash) order
  bool orderValid_ = true;    // false: some message time moved, sort anew
  std::vector<std::array<double, 4>> wide_;   // counts of messages flagged kWideCounts
  std::unordered_map<std::uint64_t, std::vector<Copy>> copies_;  // by id hash
  bool copiesChanged_ = false;
  bool removed_ = false;                      // some message is flagged removed
  Instant copiesHorizon_ = 0;     // the horizon the copies were last combined for
  Instant nextCopyExpiry_ = 0;    // the earliest copy time after that horizon
  std::vector<std::string> models_;
  std::vector<bool> modelScoped_;
  std::unordered_map<std::string, std::uint16_t> modelIndex_;
  std::string lastRawModel_;
  std::uint16_t lastModelIndex_ = 0;
  std::vector<std::pair<Instant, double>> blockSamples_;  // (time, weighted) of the current block

  // What the walks can skip, from the owner's notes.
  bool walkComplete_ = false;   // the last walk saw every directory and read every file
  bool unreadFiles_ = false;    // some file of the current walk could not be read
  std::string walkedRoot_;
  std::uint64_t rootDevice_ = 0, rootInode_ = 0;
  Instant lastWalkHorizon_ = 0;
  bool externalWatch_ = false;  // noted for the coming computation
  bool externalComplete_ = false;
  bool externalChanged_ = true;
  bool externalOnlyWritten_ = false;
  std::vector<std::string> externalWritten_;

  // The cache: looked at once, before the first computation; written when
  // what it holds has changed.
  bool cacheTried_ = false;
  bool startedFromCache_ = false;
  bool cacheStale_ = false;
  Instant lastCacheSave_ = -std::numeric_limits<double>::infinity();
};

}  // namespace qs
