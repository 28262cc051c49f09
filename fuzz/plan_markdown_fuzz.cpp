// The inline Markdown of plan cards.
#include "FuzzSupport.h"
#include "ui/InlineMarkdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  InlineMarkdown::parse(std::string(fuzz::text(data, size)));
  return 0;
}
