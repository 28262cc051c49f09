#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Clock.h"
#include "core/UsageSnapshot.h"

namespace simdjson::dom {
class element;
}

// Reading the official usage endpoint's replies and the OAuth token Claude
// Code stored for the user. Where requests go and their backoff are
// core/UsageEndpoint.h; the request itself is platform/UsageAPIClient.h.
namespace qs::UsageAPI {

inline constexpr const char* kDefaultEndpoint = "https://api.anthropic.com/api/oauth/usage";
inline constexpr double kAuthBackoffSeconds = 600;
// Replies larger than this are abandoned: a usage reply is a few hundred bytes.
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;

// The figures of a reply body received at `now`; none when the body is not a
// JSON object or carries no usable limit in either layout.
std::optional<OfficialUsage> parse(std::string_view body, Instant now);

// The bearer token from ~/.claude/.credentials.json (home from Paths), when it
// is a non-empty text and has not expired by `now`. Never logged or shown.
std::optional<std::string> accessToken(Instant now);

// An ISO 8601 instant; a fraction too long for the timestamp reader is cut to
// milliseconds and read again. A JSON value must be a string.
std::optional<Instant> date(std::string_view text);
std::optional<Instant> date(const simdjson::dom::element& value);

// A finite, non-negative number divided by 100 and capped at 1.
std::optional<double> percentFraction(const simdjson::dom::element& value);

// Whether an endpoint override is acceptable: only the https scheme, or http
// to a loopback host (127.0.0.0/8, [::1], localhost).
bool isAcceptableEndpoint(std::string_view url);

}  // namespace qs::UsageAPI
