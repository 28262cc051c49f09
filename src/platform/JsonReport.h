#pragma once

#include <ostream>
#include <string>

#include "platform/Dump.h"

namespace qs {

// The gathered scan as one JSON document for scripts (`quillstone --json`).
// The schema is versioned ("version": 1): fields are only ever added, never
// renamed or retyped, within a version. Figures are those the dump prints for
// the same report. Text that is not valid UTF-8 is written with U+FFFD.
std::string formatJson(const DumpReport& report);

// gatherDump() printed as JSON, ending in a line feed.
void runJson(std::ostream& out, bool useCache = true);

}  // namespace qs
