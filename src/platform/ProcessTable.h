#pragma once

#include <vector>

#include "core/ProcessScanner.h"
#include "core/SessionInfo.h"

// The live process table. On Linux it is read from /proc directly; /bin/ps
// would read the same files at the cost of a child process per scan.
namespace qs::ProcessTable {

// Every process of every user, in pid order. A process that exits while the
// table is read is left out.
std::vector<PsRow> read();

// The current user's `claude` processes with cwd, terminal ancestor and tty.
// On Linux it keeps a descriptor per process on its name between calls (at
// most half the soft descriptor limit; beyond that, or when descriptors run
// out, names are read by open, read and close). Thread-safe.
std::vector<ClaudeProcess> scan();

// Raises the soft limit of open descriptors toward the hard one (to at most
// 8192), so scan() can keep its descriptors. Call once at start; a refusal
// leaves the limit as it was.
void raiseDescriptorLimit();

// The table as `/bin/ps -axo pid=,ppid=,uid=,pcpu=,etime=,comm=` prints it;
// empty when ps cannot be run. read() uses it where /proc is missing.
std::vector<PsRow> runPs();

}  // namespace qs::ProcessTable
