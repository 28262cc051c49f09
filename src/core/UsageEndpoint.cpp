#include "core/UsageEndpoint.h"

#include <algorithm>

#include "core/UsageAPI.h"

namespace qs {

UsageEndpoint::UsageEndpoint(const std::optional<std::string>& override)
    : url_(override && UsageAPI::isAcceptableEndpoint(*override) ? *override
                                                                 : std::string(UsageAPI::kDefaultEndpoint)) {}

bool UsageEndpoint::isBlocked(Instant now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!blockedUntil_) return false;
  if (*blockedUntil_ > now) return true;
  blockedUntil_.reset();
  return false;
}

void UsageEndpoint::block(Instant until) {
  std::lock_guard<std::mutex> guard(lock_);
  blockedUntil_ = blockedUntil_ ? std::max(*blockedUntil_, until) : until;
}

}  // namespace qs
