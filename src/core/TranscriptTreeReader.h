#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/Clock.h"
#include "core/UsageLedger.h"

struct stat;

namespace qs {

// Reads the usage lines of the transcripts under a projects directory into a
// ledger, incrementally: each recent `.jsonl` file (modification time after
// the horizon) from where the last read of it ended, a file that shrank from
// its start again (what it counted forgotten). When many bytes are new, files
// are read on several threads and their lines applied in walk order, so the
// ledger is the same whatever the number of threads. A file that cannot be
// read is tried again at the next scan. Not thread-safe: one owner, one thread.
class TranscriptTreeReader {
 public:
  struct FileState {
    Instant mtime = 0;
    std::uint64_t offset = 0;   // bytes consumed, the carried tail included
    std::string carried;        // an incomplete last line, without line feed
    std::size_t messages = 0;   // messages with a line in this file still kept
    std::uint32_t index = 0;    // the file's number in the ledger
    // The pending line outgrew kMaxLineBytes: its bytes up to the next line
    // feed are dropped as they are read.
    bool skipping = false;
    // As last seen, so a cached state can be matched to the file on disk.
    std::uint64_t device = 0, inode = 0, size = 0;
    Instant ctime = 0;
    // Of the bytes before `hashedOffset` (see hashFile).
    std::uint64_t hash = 0, hashedOffset = 0;
    bool fromCache = false;     // restored from the cache, not yet matched to its file
  };

  // Small enough that a chunk is still in cache when it is searched.
  static constexpr std::size_t kReadChunk = 262144;
  // Longest line kept for parsing; no real usage line comes near it. A longer
  // one (a preallocated or NUL-filled file) is skipped, bounding the memory.
  static constexpr std::size_t kMaxLineBytes = 8 << 20;
  // Incomplete lines held over all files. Past it a file keeps none and reads
  // its incomplete line again from the file next time, so a tree of files that
  // all end in long unfinished lines cannot hold their bytes.
  static constexpr std::size_t kMaxCarriedBytes = 32 << 20;
  // A single token count above this is no real message; it counts as missing.
  static constexpr double kMaxTokenCount = 1e12;
  // Longest stretch (seconds of `now`) in which noted, unchanged directories are not walked.
  static constexpr double kRewalkInterval = 60;
  // New bytes that make another reading thread worth starting.
  static constexpr std::uint64_t kBytesPerThread = 4 << 20;
  // Bytes hashed at each end of a file's read part.
  static constexpr std::size_t kHashedEdge = 4096;

  struct Options {
    std::size_t readChunk = kReadChunk;
    // Reading threads when many bytes are new; 0: one per core this process may use.
    unsigned threads = 0;
  };

  TranscriptTreeReader(UsageLedger& ledger, Options options);
  ~TranscriptTreeReader();
  TranscriptTreeReader(const TranscriptTreeReader&) = delete;
  TranscriptTreeReader& operator=(const TranscriptTreeReader&) = delete;

  // For an owner whose own watch covers the whole tree: before a scan,
  // whether that watch covered every directory under the root and whether it
  // saw anything change since the previous call. The next scan may then skip
  // the walk; a scan without a note walks. When all it saw were writes to the
  // transcripts `written` (no entry came or went), only those are read again:
  // pass `onlyWritten` true.
  void note(bool complete, bool changed, std::vector<std::string> written, bool onlyWritten);
  // Brings the ledger up to the tree under `root`; files whose time fell
  // behind `horizon` are forgotten.
  void scan(const std::string& root, Instant horizon);
  // After a start from the cache: what the first scan did not find on disk
  // (deleted, renamed, aged out) is forgotten.
  void dropUnmatched();
  // Per-file message counts taken anew, after the ledger dropped messages.
  void recount();
  // Keyed by absolute path.
  const std::map<std::string, FileState>& files() const { return files_; }
  // Whether anything was read or forgotten since the last clearChanged().
  bool changed() const { return changed_; }
  void clearChanged() { changed_ = false; }

  // Hash of the first and the last kHashedEdge bytes before `offset` of the
  // open file; 0 for offset 0, none when they cannot be read.
  static std::optional<std::uint64_t> hashFile(int fd, std::uint64_t offset);

 private:
  friend class UsageCache;
  struct Scratch;
  struct Reader;
  struct FileRead;

  bool walkCanBeSkipped(const std::string& root, Instant horizon);
  void pruneFiles(Instant horizon);
  // Matches the file's state to what is on disk and queues what is new in it.
  void prepare(const std::string& path, const struct stat& st, std::vector<FileRead>& reads);
  void restart(FileState& state);
  void flushForgets();
  void readAll(std::vector<FileRead>& reads, Instant horizon);
  void apply(FileRead& read, const Reader& reader);

  UsageLedger& ledger_;
  Options options_;
  std::map<std::string, FileState> files_;
  std::uint32_t nextFileIndex_ = 0;
  Instant earliestMtime_ = -std::numeric_limits<double>::infinity();  // no later than any file's mtime
  std::size_t carriedBytes_ = 0;  // of every file's `carried`
  std::unordered_set<std::uint32_t> forgetPending_;  // files whose messages no longer stand
  bool changed_ = false;

  // What the walks can skip, from the owner's notes.
  bool walkComplete_ = false;   // the last walk saw every directory and read every file
  bool unreadFiles_ = false;    // some file of the current walk could not be read
  std::string walkedRoot_;
  std::uint64_t rootDevice_ = 0, rootInode_ = 0;
  Instant lastWalkHorizon_ = 0;
  bool externalWatch_ = false;  // noted for the coming scan
  bool externalComplete_ = false;
  bool externalChanged_ = true;
  bool externalOnlyWritten_ = false;
  std::vector<std::string> externalWritten_;
};

}  // namespace qs
