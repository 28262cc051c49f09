#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/SessionInfo.h"
#include "core/Settings.h"

namespace qs {

// Finds the recent Claude Code transcripts under Settings::claudeRoot and turns
// each into a SessionInfo. Remembers every parsed tail with its file's size and
// modification time, so an unchanged file is not read again. Not thread-safe:
// one owner calls it on one thread (or queue) at a time.
class SessionScanner {
 public:
  struct CacheEntry {
    std::uint64_t size = 0;
    Instant mtime = 0;
    ParsedTail tail;
    bool operator==(const CacheEntry&) const = default;
  };

  // A transcript chosen for one scan.
  struct Candidate {
    std::string path;
    std::uint64_t size = 0;
    Instant mtime = 0;
    Instant created = 0;  // birth time, else the modification time
  };

  // Sessions newest first, at most settings.maxSessions of them, changed
  // within settings.showIdleHours of `now`. Directories are read in the order
  // readdir returns them (the file system's order, not sorted by name); files
  // with equal modification times keep that order.
  std::vector<SessionInfo> scan(const Settings& settings, Instant now);

  // The transcripts of claudeRoot changed after the horizon, in listing order.
  static std::vector<Candidate> listCandidates(const std::string& claudeRoot, Instant horizon);

  // Status, texts and badge of one transcript (what scan builds for each file).
  static SessionInfo make(const std::string& key, Instant mtime, Instant created, const ParsedTail& tail,
                          Instant now);

  // "Fable", "Opus", "Sonnet", "Haiku" or "Claude" for a model id.
  static std::string modelBadge(const std::optional<std::string>& model);

  // The last dash-separated piece of the name of the directory holding `path`.
  static std::string projectName(const std::string& path);

  const std::map<std::string, CacheEntry>& cache() const { return cache_; }

 private:
  std::map<std::string, CacheEntry> cache_;
};

}  // namespace qs
