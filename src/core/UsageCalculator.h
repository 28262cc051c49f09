#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/Settings.h"
#include "core/UsageSnapshot.h"

namespace qs {

// Local estimate of token usage from the transcripts under the projects
// directory. Reads each recent transcript incrementally (only what was
// appended since the last computation), keeps one weighted sample per
// assistant message and derives the five-hour block, the week and the week
// of the scoped model family. Not thread-safe: one owner, one thread.
class UsageCalculator {
 public:
  struct Sample {
    std::string messageId;
    Instant time = 0;
    double weighted = 0;
    std::string model;  // lower-cased; empty when the line had none
    bool operator==(const Sample&) const = default;
  };

  struct FileState {
    Instant mtime = 0;
    std::uint64_t offset = 0;  // bytes consumed, the carried tail included
    std::unordered_set<std::string> seenIds;
    std::vector<Sample> samples;  // in file order
    std::string carried;          // an incomplete last line, without line feed
    // The pending line outgrew kMaxLineBytes: its bytes up to the next line
    // feed are dropped as they are read.
    bool skipping = false;
  };

  static constexpr double kHorizon = 622800;  // seven days and five hours
  static constexpr double kWeek = 604800;
  static constexpr double kBlock = 18000;
  static constexpr std::size_t kReadChunk = 4194304;
  // Longest line kept for parsing; no real usage line comes near it. A longer
  // one (a preallocated or NUL-filled file) is skipped, bounding the memory.
  static constexpr std::size_t kMaxLineBytes = 8 << 20;
  static constexpr std::size_t kPruneThreshold = 4096;
  // A single token count above this is no real message; it counts as missing.
  static constexpr double kMaxTokenCount = 1e12;
  // Longest stretch (seconds of `now`) in which watched, unchanged directories are not walked.
  static constexpr double kRewalkInterval = 60;

  struct Options {
    std::size_t readChunk = kReadChunk;
    // Keep the merged, deduplicated and time-sorted sample list between
    // computations; off rebuilds it every time (same results, slower).
    bool keepMergedSamples = true;
    // Watch the walked directories (inotify) and skip the walk while nothing
    // in them changed; a full walk still runs at least once a minute.
    bool watchDirectories = true;
  };

  UsageCalculator();
  explicit UsageCalculator(Options options);
  ~UsageCalculator();
  UsageCalculator(const UsageCalculator&) = delete;
  UsageCalculator& operator=(const UsageCalculator&) = delete;

  UsageSnapshot compute(const Settings& settings, Instant now);

  std::optional<Instant> currentBlockStart() const { return currentBlockStart_; }
  // Keyed by absolute path.
  const std::map<std::string, FileState>& files() const { return files_; }

  // The first instant strictly after `now` that lies a whole number of weeks from the anchor.
  static std::optional<Instant> nextWeeklyReset(std::optional<Instant> anchor, Instant now);
  // Over time-ordered samples: the start of the last five-hour block and the heaviest block total.
  static std::pair<std::optional<Instant>, double> deriveChain(const std::vector<Sample>& samples);
  // Moves a block start forward, block by block, onto the samples (time-ordered) that start new blocks.
  static std::optional<Instant> advance(std::optional<Instant> anchor, const std::vector<Sample>& samples);

 private:
  struct Scratch;
  // One sample as the windows need it. It counts for a horizon h when
  // validFrom <= h < time: validFrom is the latest time of the copies of the
  // same message that come before it in walk order, so of all copies newer
  // than h exactly the first one counts.
  struct Merged {
    Instant time;
    double weighted;
    Instant validFrom;
    bool scoped;
  };

  void scanFiles(const std::string& root, const Settings& settings, Instant horizon);
  bool walkCanBeSkipped(const std::string& root, Instant horizon);
  void pruneFiles(Instant horizon);
  void ingest(const std::string& path, std::uint64_t size, Instant mtime, const Settings& settings,
              Instant horizon);
  void parseUsageLines(const char* text, std::size_t length, std::size_t padded, FileState& state,
                       const Settings& settings, Instant horizon);
  void parseLine(const char* line, std::size_t length, std::size_t padded, FileState& state,
                 const Settings& settings, Instant horizon);
  void rebuildMerged();
  // Time-ordered samples, a superset of those counting for this horizon: the
  // kept list, or (when none is kept) one collected for this computation.
  const std::vector<Merged>& samplesFor(Instant horizon, Instant latest);

  Options options_;
  std::map<std::string, FileState> files_;
  std::optional<Instant> currentBlockStart_;
  std::vector<Merged> merged_;
  bool mergedValid_ = false;
  std::vector<Merged> collected_;      // the list built per computation when none is kept
  std::unique_ptr<Scratch> scratch_;  // only alive during a computation

  // Directory watch state.
  int watchFd_ = -1;
  bool watchComplete_ = false;  // the last walk watched every directory and read every file
  bool unreadFiles_ = false;    // some file of the current walk could not be read
  std::string watchedRoot_;
  std::uint64_t rootDevice_ = 0, rootInode_ = 0;
  Instant lastWalkHorizon_ = 0;
};

}  // namespace qs
