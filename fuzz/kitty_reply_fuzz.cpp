// kitty's answer to `ls`, as JSON or as JSON in a string; the first byte
// picks the window asked for.
#include "FuzzSupport.h"
#include "platform/linux/Kitty.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  if (size == 0) return 0;
  const long window = data[0] % 8;
  const std::string input(fuzz::text(data + 1, size - 1));
  for (pid_t pid : Kitty::windowPids(input, window)) fuzz::require(pid > 0, "only positive pids");
  return 0;
}
