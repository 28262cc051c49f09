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
std::vector<ClaudeProcess> scan();

// The table as `/bin/ps -axo pid=,ppid=,uid=,pcpu=,etime=,comm=` prints it;
// empty when ps cannot be run. read() uses it where /proc is missing.
std::vector<PsRow> runPs();

}  // namespace qs::ProcessTable
