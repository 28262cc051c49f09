#include "platform/UsageAPIClient.h"

#include <utility>

#include "core/UsageAPI.h"

namespace qs::UsageAPIClient {

void fetch(double timeout, HttpSession& session, std::shared_ptr<UsageEndpoint> endpoint,
           std::function<void(std::optional<OfficialUsage>)> completion, ClockFunction clock) {
  if (!clock) clock = currentInstant;
  Instant now = clock();
  if (endpoint->isBlocked(now)) {
    completion(std::nullopt);
    return;
  }
  auto token = UsageAPI::accessToken(now);
  if (!token) {
    completion(std::nullopt);
    return;
  }
  std::vector<HttpSession::Header> headers = {
      {"Authorization", "Bearer " + *token},
      {"anthropic-beta", "oauth-2025-04-20"},
      {"Content-Type", "application/json"},
  };
  const std::string url = endpoint->url();
  session.get(url, headers, timeout, UsageAPI::kMaxReplyBytes,
              [completion = std::move(completion), clock, endpoint = std::move(endpoint)](
                  std::optional<HttpSession::Response> reply) {
                if (!reply) return completion(std::nullopt);
                Instant arrived = clock();
                if (reply->status == 401 || reply->status == 403) {
                  endpoint->block(arrived + UsageAPI::kAuthBackoffSeconds);
                  return completion(std::nullopt);
                }
                if (reply->status != 200) return completion(std::nullopt);
                completion(UsageAPI::parse(reply->body, arrived));
              });
}

}  // namespace qs::UsageAPIClient
