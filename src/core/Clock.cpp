#include "core/Clock.h"

#include <chrono>

namespace qs {

Instant currentInstant() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace qs
