#pragma once

#include <string>
#include <vector>

#include "core/SessionRecord.h"

// The records that `quillstone-hook session` leaves for each `claude`
// process Claude Code's SessionStart hook ran in.
namespace qs::SessionRecords {

// The records of the directory (default: Paths::sessionRecordsDirectory())
// whose process is alive, is ours and still has the recorded start time, so a
// reused pid never inherits a session. Records of processes that are gone, or
// whose pid now belongs to another process, are deleted. A missing or
// unreadable directory gives an empty list; a file that is not one of ours
// (not a regular file of ours, not "<pid>.json") is left alone and skipped.
std::vector<SessionRecord> read();
std::vector<SessionRecord> read(const std::string& directory);

}  // namespace qs::SessionRecords
