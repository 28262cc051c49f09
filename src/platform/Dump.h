#pragma once

#include <ostream>

namespace qs {

// One scan of sessions, usage and processes printed as plain text.
void runDump(std::ostream& out);

}  // namespace qs
