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

// The bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069): invisible, they reorder the text around them, so a
// title can be made to read as something else. Escaped or dropped wherever
// other controls are.
bool isBidiControl(char32_t codePoint);
// The byte length of the bidirectional control that starts at `pos` of a
// UTF-8 text, else 0.
std::size_t bidiControlAt(std::string_view text, std::size_t pos);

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
