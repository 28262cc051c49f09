#include "platform/UsageAPIClient.h"

#include <utility>

namespace qs::UsageAPI {

void fetch(double timeout, HttpSession& session, std::function<void(std::optional<OfficialUsage>)> completion,
           ClockFunction clock) {
  if (!clock) clock = currentInstant;
  Instant now = clock();
  if (isBlocked(now)) {
    completion(std::nullopt);
    return;
  }
  auto token = accessToken(now);
  if (!token) {
    completion(std::nullopt);
    return;
  }
  std::vector<HttpSession::Header> headers = {
      {"Authorization", "Bearer " + *token},
      {"anthropic-beta", "oauth-2025-04-20"},
      {"Content-Type", "application/json"},
  };
  session.get(endpoint(), headers, timeout, kMaxReplyBytes,
              [completion = std::move(completion), clock](std::optional<HttpSession::Response> reply) {
                if (!reply) return completion(std::nullopt);
                Instant arrived = clock();
                if (reply->status == 401 || reply->status == 403) {
                  block(arrived + kAuthBackoffSeconds);
                  return completion(std::nullopt);
                }
                if (reply->status != 200) return completion(std::nullopt);
                completion(parse(reply->body, arrived));
              });
}

}  // namespace qs::UsageAPI
