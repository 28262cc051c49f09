#include "app/Launch.h"

#include <iostream>

namespace qs {

// Replaced by the panel launch.
int runPanel(int, char**) {
  std::cout << "quillstone: the panel is not built yet; run with --dump for a report\n";
  return 0;
}

}  // namespace qs
