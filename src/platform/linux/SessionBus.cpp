#include "platform/linux/SessionBus.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>

namespace qs::SessionBus {

std::optional<std::string> address() {
  const char* set = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (set && *set) {
    if (std::string(set) == kNoBus) return std::nullopt;
    return std::string(set);
  }
  // An explicit address is never "autolaunch:", so no library starts a bus on our behalf.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st;
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return "unix:path=" + socket;
}

void pinAddress() {
  // A connection that fails to register with a restarted bus is dropped by
  // Qt without being closed, and libdbus aborts the program for that by
  // default: it only warns with this.
  setenv("DBUS_FATAL_WARNINGS", "0", 0);
  const char* set = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (set && *set) return;
  const auto found = address();
  setenv("DBUS_SESSION_BUS_ADDRESS", found ? found->c_str() : kNoBus, 1);
}

}  // namespace qs::SessionBus
