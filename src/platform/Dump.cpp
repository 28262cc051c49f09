#include "platform/Dump.h"

namespace qs {

void runDump(std::ostream& out) {}

}  // namespace qs
