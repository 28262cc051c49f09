#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// A JSON value as the byte range it takes in its text, with its members or
// items, so an edit can splice the text and leave every other byte as the
// user wrote it. Numbers are only checked, never converted: their text is
// kept as it stands, whatever its size.
struct JsonSpan {
  enum class Kind { object, array, string, number, literal };
  struct Member;

  Kind kind = Kind::literal;
  std::size_t begin = 0, end = 0;  // [begin, end) of the value's text
  std::string text;                // the decoded value of a string
  std::vector<Member> members;     // of an object, in text order
  std::vector<JsonSpan> items;     // of an array

  // The last member named `key` (the one a JSON reader keeps), or none.
  const JsonSpan* find(std::string_view key) const;
  const Member* findMember(std::string_view key) const;
};

struct JsonSpan::Member {
  std::string key;
  std::size_t keyBegin = 0, keyEnd = 0;  // the quoted key
  JsonSpan value;
};

// Deeper nesting than this is refused rather than followed (a crafted file
// must not exhaust the stack); real settings are a few levels deep.
inline constexpr int kMaxJsonDepth = 256;

// Parses one JSON text (RFC 8259: no comments, no trailing commas; a leading
// UTF-8 byte order mark is allowed and kept out of the value). The text must
// be valid UTF-8 and hold no escaped lone surrogate. None on any fault, with
// `error` saying what and where ("line 3, column 7: ...").
std::optional<JsonSpan> parseJsonSpan(std::string_view text, std::string& error);

}  // namespace qs
