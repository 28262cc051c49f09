#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Clock.h"

namespace qs {

class UsageCalculator;

// The usage calculator's state kept between runs, so a start or a one-shot
// command reads only what was appended to the transcripts since: for each
// transcript its identity (device, inode, size, times), how far it was read
// and a hash of the bytes up to there, and the messages counted from it.
//
// The file belongs to one machine and one build: it holds the table in the
// calculator's own layout, behind a header with a version, the layout's size
// and a hash of everything after the header. A file that is short, of
// another version or layout, larger than kMaxBytes, whose hash does not
// match, that names another projects directory or whose records do not hold
// together is ignored: the calculator then starts cold and the next save
// replaces it. Only what is newer than the horizon is written.
class UsageCache {
 public:
  static constexpr std::uint32_t kVersion = 2;
  static constexpr std::uint64_t kMaxBytes = 512ull << 20;

  // $XDG_CACHE_HOME/quillstone/usage.cache when that variable is absolute,
  // else ~/.cache/quillstone/usage.cache.
  static std::string defaultPath();

  // The state of a calculator after a computation at `horizon`.
  static std::string encode(const UsageCalculator& calculator, const std::string& root, Instant horizon);
  // Restores a calculator that has computed nothing yet. False, the calculator
  // untouched, when the bytes are not a whole cache of this build for `root`.
  static bool decode(UsageCalculator& calculator, std::string_view bytes, const std::string& root,
                     Instant horizon);

  // decode() of the file at `path`; false when it is missing or unreadable.
  static bool load(UsageCalculator& calculator, const std::string& path, const std::string& root,
                   Instant horizon);
  // Writes encode() to `path` through a new file renamed over it, 0600, in
  // directories made 0700 where missing. False (the old file kept) when it
  // cannot, or when the state would exceed kMaxBytes.
  static bool save(const UsageCalculator& calculator, const std::string& path, const std::string& root,
                   Instant horizon);

};

}  // namespace qs
