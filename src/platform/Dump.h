#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/SessionInfo.h"
#include "core/UsageSnapshot.h"

namespace qs {

// Everything one dump prints, gathered before any of it is written.
struct DumpReport {
  std::optional<std::string> claudeBinary;
  std::vector<ClaudeProcess> orphans;
  UsageSnapshot usage;
  std::vector<SessionInfo> sessions;  // in scan order, processes attached
};

// The report text, every line ending in "\n".
std::string formatDump(const DumpReport& report);

// One scan of sessions, usage and processes with a fresh scanner and calculator.
DumpReport gatherDump();

// gatherDump() printed as plain text.
void runDump(std::ostream& out);

}  // namespace qs
