#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/NotificationWatcher.h"
#include "core/SessionInfo.h"
#include "core/Settings.h"
#include "core/UsageSnapshot.h"

namespace qs {

// Everything one scan gathers, before any of it is written: the dump prints
// part of it, --json all of it.
struct DumpReport {
  std::optional<std::string> claudeBinary;
  std::vector<ClaudeProcess> orphans;
  UsageSnapshot usage;
  std::vector<SessionInfo> sessions;  // in scan order, processes attached
  std::vector<PermissionRequest> permissions;  // newest first; expired files are left alone
  Settings settings;                           // as read for this scan
  Instant scannedAt = 0;
};

// The report text, every line ending in "\n".
std::string formatDump(const DumpReport& report);

// One scan of sessions, usage, processes and the permission inbox with a
// fresh scanner and calculator. With `useCache` the calculator starts from
// the usage cache and writes it back when something changed; nothing else is
// written.
DumpReport gatherDump(bool useCache = true);

// gatherDump() printed as plain text.
void runDump(std::ostream& out, bool useCache = true);

}  // namespace qs
