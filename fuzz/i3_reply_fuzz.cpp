// The replies of i3 and sway to a tree and a command request.
#include "FuzzSupport.h"
#include "platform/linux/I3Ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  const std::string_view input = fuzz::text(data, size);
  I3Ipc::commandSucceeded(input);
  if (auto windows = I3Ipc::parseTree(input)) {
    for (const auto& w : *windows) fuzz::require(!w.pid || *w.pid > 0, "a pid is a pid");
  }
  return 0;
}
