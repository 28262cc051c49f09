#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers shared by every layer. "Characters" are user-perceived
// characters (extended grapheme clusters), counted with utf8proc.
namespace qs::Text {

// True when the bytes are valid UTF-8.
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD (as WHATWG decoders do).
std::string sanitizeUtf8(std::string_view bytes);

// Number of grapheme clusters.
std::size_t characterCount(std::string_view text);

// The first `count` grapheme clusters (the whole text when it has no more).
std::string prefixCharacters(std::string_view text, std::size_t count);

// The last `count` grapheme clusters.
std::string suffixCharacters(std::string_view text, std::size_t count);

// Text cut to `count` characters followed by "…" when longer; unchanged otherwise.
std::string truncateWithEllipsis(std::string_view text, std::size_t count);

// White space and line breaks (Unicode) removed at both ends.
std::string trimmed(std::string_view text);

// Unicode case folding, for case-insensitive comparisons of user-visible text.
std::string caseFolded(std::string_view text);

// Unicode lower case.
std::string lowercased(std::string_view text);

// Every "\n" replaced by a blank.
std::string replaceLineFeeds(std::string_view text);

bool contains(std::string_view haystack, std::string_view needle);
bool startsWith(std::string_view text, std::string_view prefix);

}  // namespace qs::Text
