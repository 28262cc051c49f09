#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/SessionInfo.h"
#include "core/Settings.h"

namespace qs {

// Finds the recent Claude Code transcripts under Settings::claudeRoot and turns
// each into a SessionInfo. Remembers every parsed tail with its file's size and
// modification time, so an unchanged file is not read again, and the last
// listing of the tree, so a scan told that nothing changed makes no system
// call per file. Not thread-safe: one owner calls it on one thread (or queue)
// at a time.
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

  // What changed under claudeRoot since the previous scan, as a watch saw it.
  // The result of a scan is the same as with `everything`, provided the
  // watch missed nothing: it is the caller's duty to say `everything` when it
  // may have (no watch, a lost watch, dropped events).
  struct Changes {
    bool everything = true;  // list the whole tree again
    // Directories (claudeRoot itself or a project directory) whose entries
    // came or went: listed again.
    std::set<std::string> directories;
    // Transcripts (full paths) whose size or times may have changed: looked up again.
    std::set<std::string> files;

    static Changes none() { return Changes{false, {}, {}}; }
    bool empty() const { return !everything && directories.empty() && files.empty(); }
  };

  // Sessions newest first, at most settings.maxSessions of them, changed
  // within settings.showIdleHours of `now`. Directories are read in the order
  // readdir returns them (the file system's order, not sorted by name); files
  // with equal modification times keep that order. The first scan, and any
  // scan of another claudeRoot, lists everything whatever `changes` says.
  std::vector<SessionInfo> scan(const Settings& settings, Instant now, const Changes& changes);
  std::vector<SessionInfo> scan(const Settings& settings, Instant now);  // everything

  // The transcripts of claudeRoot changed after the horizon, in listing order.
  static std::vector<Candidate> listCandidates(const std::string& claudeRoot, Instant horizon);

  // Status, texts and badge of one transcript (what scan builds for each file).
  static SessionInfo make(const std::string& key, Instant mtime, Instant created, const ParsedTail& tail,
                          Instant now);

  // Whether a file of a project directory, by its name, is a session's transcript.
  static bool isTranscriptName(std::string_view name);

  // "Fable", "Opus", "Sonnet", "Haiku" or "Claude" for a model id.
  static std::string modelBadge(const std::optional<std::string>& model);

  // The last dash-separated piece of the name of the directory holding `path`.
  static std::string projectName(const std::string& path);

  const std::map<std::string, CacheEntry>& cache() const { return cache_; }

 private:
  struct ListedFile {
    std::string name;
    Candidate candidate;
  };
  struct ListedDirectory {
    std::string name;
    std::string path;
    std::vector<ListedFile> files;  // readdir order; every transcript, whatever its age
  };

  static bool listProject(int projectFd, ListedDirectory& dir);
  void listEverything(const std::string& root);
  void applyChanges(const Changes& changes);
  void relistRoot(const std::set<std::string>& relisted);
  void rebuildOrder();

  std::map<std::string, CacheEntry> cache_;
  bool listed_ = false;
  std::string listedRoot_;
  std::vector<ListedDirectory> directories_;  // readdir order of the root
  // Every listed transcript, newest first; ties keep the listing order.
  std::vector<const Candidate*> order_;
};

}  // namespace qs
