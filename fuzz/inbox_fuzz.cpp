// An inbox file, read by the watcher.
#include "FuzzSupport.h"
#include "core/Clock.h"
#include "core/NotificationWatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  const std::string inbox = fuzz::scratchDirectory() + "/inbox";
  fuzz::makeDirectory(inbox);
  fuzz::writeFile(inbox + "/s.json", fuzz::text(data, size));
  auto requests = NotificationWatcher::pending(currentInstant(), inbox);
  fuzz::require(requests.size() <= 1, "one file, at most one request");
  if (!requests.empty()) fuzz::require(size <= NotificationWatcher::kMaxRequestBytes, "within the size limit");
  return 0;
}
