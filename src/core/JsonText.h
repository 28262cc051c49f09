#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Small pieces for writing JSON by hand where the core has no JSON writer.
namespace qs::JsonText {

// The text as a JSON string literal, quotes included. Invalid UTF-8 reads as
// U+FFFD; every control character is escaped, so the result is one line.
std::string quoted(std::string_view text);

// A 64-bit FNV-1a hash of the bytes: tells two minified JSON values apart.
std::uint64_t hash(std::string_view bytes);

}  // namespace qs::JsonText
