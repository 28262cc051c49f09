#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Clock.h"

namespace qs::JSONLine {

// An ISO 8601 internet date-time, with or without fractional seconds, with a
// zone "Z" or "+hh:mm"; anything else gives none.
std::optional<Instant> date(std::string_view text);

// The same form without fractional seconds only (the settings' weeklyResetISO).
std::optional<Instant> internetDate(std::string_view text);

// The JSON text with every escaped UTF-16 surrogate that is not part of a
// pair ("\ud83d" alone, from a string cut inside an emoji) written as
// "\uFFFD" instead; simdjson refuses the whole document over one. Other
// bytes are copied unchanged. Meant for the retry after a failed parse.
std::string withLoneSurrogatesReplaced(std::string_view json);

// Whether the text holds a "\u" escape at all (a cheap test before the above).
bool hasUnicodeEscape(std::string_view json);

}  // namespace qs::JSONLine
