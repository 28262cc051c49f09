#include "platform/FileOpener.h"

#include <sys/stat.h>

#include "platform/linux/Subprocess.h"

namespace qs::FileOpener {

bool open(const std::string& path) {
  // Only an absolute path: it cannot be read as an option or a URL.
  if (path.empty() || path[0] != '/') return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return Subprocess::spawnDetached({"xdg-open", path});
}

}  // namespace qs::FileOpener
