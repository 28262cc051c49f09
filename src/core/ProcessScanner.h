#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/SessionInfo.h"
#include "core/SessionRecord.h"

namespace qs {

// One row of the process table, in the columns `ps -o pid=,ppid=,uid=,pcpu=,etime=,comm=`
// prints them.
struct PsRow {
  std::int32_t pid = 0;
  std::int32_t ppid = 0;
  std::uint32_t uid = 0;  // effective uid
  double cpu = 0;         // percent of one CPU over the process's life
  std::string etime;      // [[dd-]hh:]mm:ss
  std::string comm;       // executable name or path; runs of spaces reduced to one
  bool operator==(const PsRow&) const = default;
};

// The pure half of the process scanner: parsing, naming terminals and matching
// processes to sessions. Reading the live table is platform/ProcessTable.h.
namespace ProcessScanner {

struct TerminalSignature {
  std::string fragment;  // lower case
  std::string name;      // display name
  // Linux task names are short and generic ("st", "code"): those rows must
  // equal the whole name, or they would fire inside unrelated names.
  bool wholeName = false;
};

// Searched in order; the first row that fits an ancestor's name wins.
const std::vector<TerminalSignature>& terminalSignatures();

// One line of ps output; nothing when it has fewer than six fields or a bad number.
std::optional<PsRow> parseRow(std::string_view line);

// Seconds in an etime text; 0 when it does not parse.
std::int64_t etimeSeconds(std::string_view etime);

// "2d3h", "1h5m" or "45m".
std::string prettyElapsed(std::string_view etime);

// Pid-keyed table of rows; a later row with the same pid replaces an earlier one.
std::unordered_map<std::int32_t, PsRow> tableByPid(const std::vector<PsRow>& rows);

// Display name and pid of the nearest ancestor (the process itself excluded)
// whose name fits a terminal signature, looking at most maxHops ancestors up.
std::optional<std::pair<std::string, std::int32_t>> terminalAncestor(
    std::int32_t pid, const std::unordered_map<std::int32_t, PsRow>& table, int maxHops);

// Whether a comm names a `claude` executable: last path component exactly
// "claude", and not inside an application bundle (".app/").
bool isClaudeExecutable(std::string_view comm);

// Per-pid lookup of a detail read from the live system; nothing when unreadable.
using DetailLookup = std::function<std::optional<std::string>(std::int32_t pid)>;

// The `claude` processes of `uid` among `rows`, in row order, with elapsed time,
// terminal ancestor, and cwd/tty from the lookups (asked only for kept rows).
std::vector<ClaudeProcess> buildProcesses(const std::vector<PsRow>& rows, std::uint32_t uid,
                                          const DetailLookup& cwdOf, const DetailLookup& ttyOf);

struct MatchResult {
  std::map<std::string, ClaudeProcess> bySessionId;  // keyed by SessionInfo::id
  std::vector<ClaudeProcess> orphans;                // with a cwd but no session, in input order
  // Sessions of bySessionId whose process is a guess among several: it may be
  // another session's (SessionInfo::processExact is false for them).
  std::set<std::string> guessed;
};

// Gives each session at most one process. First by the records: a session
// whose transcript path (else session id) a record names gets that record's
// process, exactly unless another live process is recorded for the same
// transcript or session id. Then by guess, among the processes no record
// names: one running in the session's exact cwd and started before the
// session's last activity (a later one cannot have written it), where several
// do the one started nearest to the session's start. A guess is exact only
// when the directory holds one such process. `records` must hold live processes only (see
// platform/SessionRecords.h); one whose pid is not among `processes` is ignored.
MatchResult match(const std::vector<ClaudeProcess>& processes,
                  const std::vector<SessionInfo>& sessions, Instant now,
                  const std::vector<SessionRecord>& records = {});

// Sets each session's process and processExact from a match.
void attach(const MatchResult& match, std::vector<SessionInfo>& sessions);

}  // namespace ProcessScanner
}  // namespace qs
