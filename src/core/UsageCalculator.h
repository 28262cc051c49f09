#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/Settings.h"
#include "core/TranscriptTreeReader.h"
#include "core/UsageLedger.h"
#include "core/UsageSnapshot.h"
#include "core/UsageWindows.h"

namespace qs {

// Local estimate of token usage from the transcripts under the projects
// directory: a TranscriptTreeReader feeds a UsageLedger (one sample per
// assistant message), over which the five-hour block, the week and the week
// of the scoped model family are derived (UsageWindows). With a cache path
// the state is restored from the UsageCache before the first computation and
// written back when it changed, so a start reads only what was appended; the
// figures are those of a run without it. Not thread-safe: one owner, one thread.
class UsageCalculator {
 public:
  using Sample = UsageSample;
  using FileState = TranscriptTreeReader::FileState;

  static constexpr double kHorizon = UsageWindows::kHorizon;
  static constexpr double kWeek = UsageWindows::kWeek;
  static constexpr double kBlock = UsageWindows::kBlock;
  static constexpr std::size_t kReadChunk = TranscriptTreeReader::kReadChunk;
  static constexpr std::size_t kMaxLineBytes = TranscriptTreeReader::kMaxLineBytes;
  static constexpr std::size_t kMaxCarriedBytes = TranscriptTreeReader::kMaxCarriedBytes;
  static constexpr double kRewalkInterval = TranscriptTreeReader::kRewalkInterval;
  static constexpr std::size_t kPruneThreshold = UsageLedger::kPruneThreshold;
  // Longest stretch (seconds of `now`) a changed state waits to be written to the cache.
  static constexpr double kCacheSaveInterval = 600;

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
  UsageCalculator(const UsageCalculator&) = delete;
  UsageCalculator& operator=(const UsageCalculator&) = delete;

  UsageSnapshot compute(const Settings& settings, Instant now);

  // Without a note every computation walks the tree; see TranscriptTreeReader::note.
  void noteExternalWatch(bool complete, bool changed, std::vector<std::string> written = {},
                         bool onlyWritten = false) {
    reader_.note(complete, changed, std::move(written), onlyWritten);
  }

  std::optional<Instant> currentBlockStart() const { return currentBlockStart_; }
  // (time, weighted tokens) of the replies the last compute() counted in the
  // open five-hour block, time-ordered; empty when no block was open.
  const std::vector<std::pair<Instant, double>>& currentBlockSamples() const { return blockSamples_; }
  // Keyed by absolute path.
  const std::map<std::string, FileState>& files() const { return reader_.files(); }
  // The messages that count for `now` (newer than the horizon, not ahead of
  // the clock by more than a block), in time order, weighted with the
  // weights of `settings`. Reads nothing: empty before the first computation.
  std::vector<Sample> samples(const Settings& settings, Instant now) const;
  // Whether the first computation started from the cache rather than from nothing.
  bool startedFromCache() const { return startedFromCache_; }
  // Messages held, counted or not yet pruned.
  std::size_t messageCount() const { return ledger_.messages().size(); }
  // Bytes held for the messages (table, index and side records), not counting the file table.
  std::size_t messageBytes() const { return ledger_.bytes(); }

 private:
  friend class UsageCache;

  Options options_;
  UsageLedger ledger_;
  TranscriptTreeReader reader_;
  std::optional<Instant> currentBlockStart_;
  std::vector<std::pair<Instant, double>> blockSamples_;  // (time, weighted) of the current block
  // The cache: looked at once, before the first computation; written when
  // what it holds has changed.
  bool cacheTried_ = false;
  bool startedFromCache_ = false;
  Instant lastCacheSave_ = -std::numeric_limits<double>::infinity();
};

}  // namespace qs
