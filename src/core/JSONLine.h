#pragma once

#include <optional>
#include <string_view>

#include "core/Clock.h"

namespace qs::JSONLine {

// An ISO 8601 internet date-time, with or without fractional seconds, with a
// zone "Z" or "+hh:mm"; anything else gives none.
std::optional<Instant> date(std::string_view text);

// The same form without fractional seconds only (the settings' weeklyResetISO).
std::optional<Instant> internetDate(std::string_view text);

}  // namespace qs::JSONLine
