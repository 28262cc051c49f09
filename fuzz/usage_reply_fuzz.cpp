// A reply body of the official usage endpoint.
#include "FuzzSupport.h"
#include "core/UsageAPI.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  UsageAPI::parse(fuzz::text(data, size), 1'767'225'600);
  UsageAPI::date(fuzz::text(data, size));
  return 0;
}
