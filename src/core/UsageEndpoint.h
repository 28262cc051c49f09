#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/Clock.h"

namespace qs {

// Where official-usage requests go and whether they may go now: the URL (the
// settings' override when UsageAPI::isAcceptableEndpoint accepts it, else the
// default endpoint) and the backoff after a refused request. A request and
// its completion run on different threads, so every member may be called
// from any thread.
class UsageEndpoint {
 public:
  explicit UsageEndpoint(const std::optional<std::string>& override = std::nullopt);

  const std::string& url() const { return url_; }

  // True while a block lies after `now`; a block that has passed is cleared.
  bool isBlocked(Instant now);
  // Blocks until `until`, or later when a longer block already stands.
  void block(Instant until);

 private:
  const std::string url_;
  std::mutex lock_;
  std::optional<Instant> blockedUntil_;
};

}  // namespace qs
