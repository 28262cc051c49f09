#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/Clock.h"
#include "core/UsageEndpoint.h"
#include "core/UsageSnapshot.h"
#include "platform/HttpSession.h"

namespace qs::UsageAPIClient {

// Asks `endpoint` for the official figures with the stored OAuth token.
// Completes exactly once: at once on the calling thread when blocked or
// without a token, otherwise on the session's worker thread. A 401 or 403
// blocks further requests to `endpoint` for 600 s. `clock` (default: the
// wall clock) gives the instants used for the token expiry, the backoff and
// `fetchedAt`.
void fetch(double timeout, HttpSession& session, std::shared_ptr<UsageEndpoint> endpoint,
           std::function<void(std::optional<OfficialUsage>)> completion, ClockFunction clock = {});

}  // namespace qs::UsageAPIClient
