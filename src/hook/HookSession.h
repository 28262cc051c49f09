#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/SessionRecord.h"

// `quillstone-hook session`: Claude Code's SessionStart hook runs as a
// descendant of its `claude` process; recording which session that process
// now runs lets the panel answer into exactly that process's terminal.
namespace qs::HookSession {

// The session a SessionStart event names (pid and start time left 0);
// nothing for another event or one without a session id.
std::optional<SessionRecord> sessionStart(std::string_view eventJson);

struct Ancestor {
  std::int32_t pid = 0;
  std::uint64_t startTime = 0;  // read together with its name, so a reused pid cannot slip in
};

// The nearest ancestor of `pid` (the process itself excluded) whose task
// name is exactly "claude" and that runs as this user; nothing after 64
// hops or when the chain breaks.
std::optional<Ancestor> claudeAncestor(std::int32_t pid);

// The record as written to its file.
std::string recordJson(const SessionRecord& record);

// Reads stdin (bounded in size and time), and when it is a SessionStart event
// and a `claude` ancestor exists, writes <directory>/<pid>.json. Never fails.
void run(const std::string& directory);

// `quillstone-hook session [DIR]` (argv[2], default Paths::sessionRecordsDirectory()):
// run() under a 5 s alarm; prints nothing and returns 0 whatever happens.
int command(int argc, char** argv);

}  // namespace qs::HookSession
