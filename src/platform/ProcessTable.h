#pragma once

#include <vector>

#include "core/ProcessScanner.h"
#include "core/SessionInfo.h"

// The live process table, read from /proc directly: /bin/ps would read the
// same files at the cost of a child process per scan.
namespace qs::ProcessTable {

// Every process of every user, in pid order. A process that exits while the
// table is read is left out; empty without /proc.
std::vector<PsRow> read();

// The current user's `claude` processes with cwd, terminal ancestor and tty;
// empty without /proc. Remembers what each listed process was between calls,
// so a repeated scan re-reads only `claude` processes, processes a few
// seconds young and (about once a minute) every process; it keeps one
// descriptor open, on /proc. Thread-safe.
std::vector<ClaudeProcess> scan();

// scan() with nothing remembered, as the first scan of a run: every process read.
std::vector<ClaudeProcess> scanFresh();

// The table as `/bin/ps -axo pid=,ppid=,uid=,pcpu=,etime=,comm=` prints it,
// for comparing the two; empty when ps cannot be run.
std::vector<PsRow> runPs();

}  // namespace qs::ProcessTable
