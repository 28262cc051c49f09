#include <cstring>
#include <iostream>

#include "platform/Dump.h"
#include "platform/ProcessTable.h"
#ifdef QUILLSTONE_GUI
#include "app/Launch.h"
#endif

int main(int argc, char** argv) {
  qs::ProcessTable::raiseDescriptorLimit();
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump") == 0) {
      qs::runDump(std::cout);
      std::cout.flush();
      return 0;
    }
  }
#ifdef QUILLSTONE_GUI
  return qs::runPanel(argc, argv);
#else
  std::cout << "quillstone: this build has no panel; run with --dump for a report\n";
  return 0;
#endif
}
