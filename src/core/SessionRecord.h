#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

// What Claude Code's SessionStart hook told us about one `claude` process:
// the session it runs now. `quillstone-hook session` writes one per process
// as <records directory>/<pid>.json; a later start in the same process (a
// /clear, a /resume) replaces it.
struct SessionRecord {
  std::string sessionId;
  std::string transcriptPath;
  std::optional<std::string> cwd;
  std::int32_t pid = 0;
  std::uint64_t startTime = 0;  // field 22 of /proc/PID/stat when the hook ran
  std::optional<std::string> source;  // "startup", "resume", "clear" or "compact"
  bool operator==(const SessionRecord&) const = default;

  // A record file's text; nothing when it is not a JSON object with a
  // non-empty session_id, a transcript_path, a positive pid and a start_time.
  static std::optional<SessionRecord> parse(std::string_view json);
};

}  // namespace qs
