// Quillstone's own settings text.
#include "FuzzSupport.h"
#include "core/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  Settings s = Settings::parse(std::string(fuzz::text(data, size)));
  fuzz::require(s.maxSessions >= 1 && s.maxSessions <= 50, "maxSessions clamped");
  fuzz::require(s.showIdleHours >= 0.1 && s.showIdleHours <= 168, "showIdleHours clamped");
  fuzz::require(s.fiveHourLimit >= 1 && s.weeklyLimit >= 1, "limits at least 1");
  return 0;
}
