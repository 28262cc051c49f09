#include "core/Text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace qs::Text {

namespace {

// Decodes one code point at `pos`; returns its length, or 0 for an invalid sequence.
std::size_t decodeOne(std::string_view s, std::size_t pos, utf8proc_int32_t* cp) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), cp);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Length of the maximal subpart of an ill-formed sequence, so that each
// bad run maps to one U+FFFD as the Unicode recommendation describes.
std::size_t invalidRunLength(std::string_view s, std::size_t pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) { need = 2; lo = 0xA0; }
  else if (b >= 0xE1 && b <= 0xEC) need = 2;
  else if (b == 0xED) { need = 2; hi = 0x9F; }
  else if (b >= 0xEE && b <= 0xEF) need = 2;
  else if (b == 0xF0) { need = 3; lo = 0x90; }
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) { need = 3; hi = 0x8F; }
  else return 1;
  std::size_t len = 1;
  for (std::size_t i = 0; i < need && pos + len < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[pos + len]);
    if (c < lo || c > hi) break;
    lo = 0x80; hi = 0xBF;
    ++len;
  }
  return len;
}

// Byte offsets of grapheme cluster starts, walking from the front.
template <typename F>
void forEachCluster(std::string_view s, F&& onBoundary) {
  utf8proc_int32_t prev = -1, cp = 0, state = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t n = decodeOne(s, pos, &cp);
    if (n == 0) { cp = 0xFFFD; n = 1; }
    if (prev < 0 || utf8proc_grapheme_break_stateful(prev, cp, &state)) {
      if (!onBoundary(pos)) return;
    }
    prev = cp;
    pos += n;
  }
}

bool isSpace(utf8proc_int32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::string mapped(std::string_view text, utf8proc_option_t options) {
  std::string clean = sanitizeUtf8(text);
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                        static_cast<utf8proc_ssize_t>(clean.size()), &out, options);
  if (n < 0 || !out) return clean;
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> guard(out, &std::free);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  utf8proc_int32_t cp;
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) { ++pos; continue; }
    std::size_t n = decodeOne(bytes, pos, &cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

bool isBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::size_t bidiControlAt(std::string_view text, std::size_t pos) {
  auto at = [&](std::size_t i) { return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0u; };
  if (at(0) == 0xD8 && at(1) == 0x9C) return 2;
  if (at(0) != 0xE2) return 0;
  const unsigned b1 = at(1), b2 = at(2);
  if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return 3;
  if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
  return 0;
}

std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  utf8proc_int32_t cp;
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) { out.push_back(bytes[pos++]); continue; }
    std::size_t n = decodeOne(bytes, pos, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += invalidRunLength(bytes, pos);
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  forEachCluster(text, [&](std::size_t) { ++count; return true; });
  return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  std::size_t seen = 0, cut = text.size();
  forEachCluster(text, [&](std::size_t pos) {
    if (seen == count) { cut = pos; return false; }
    ++seen;
    return true;
  });
  return std::string(text.substr(0, cut));
}

std::string suffixCharacters(std::string_view text, std::size_t count) {
  std::size_t total = characterCount(text);
  if (total <= count) return std::string(text);
  std::size_t skip = total - count, seen = 0, cut = 0;
  forEachCluster(text, [&](std::size_t pos) {
    if (seen == skip) { cut = pos; return false; }
    ++seen;
    return true;
  });
  return std::string(text.substr(cut));
}

std::string truncateWithEllipsis(std::string_view text, std::size_t count) {
  std::string head = prefixCharacters(text, count);
  if (head.size() == text.size()) return head;
  return head + "\xE2\x80\xA6";
}

std::string trimmed(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  utf8proc_int32_t cp;
  while (begin < end) {
    std::size_t n = decodeOne(text, begin, &cp);
    if (n == 0 || !isSpace(cp)) break;
    begin += n;
  }
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = decodeOne(text, start, &cp);
    if (n == 0 || start + n != end || !isSpace(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string caseFolded(std::string_view text) {
  return mapped(text, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE | UTF8PROC_STABLE));
}

std::string lowercased(std::string_view text) {
  std::string clean = sanitizeUtf8(text);
  std::string out;
  out.reserve(clean.size());
  utf8proc_int32_t cp;
  for (std::size_t pos = 0; pos < clean.size();) {
    std::size_t n = decodeOne(clean, pos, &cp);
    if (n == 0) { out.push_back(clean[pos++]); continue; }
    utf8proc_uint8_t buf[4];
    auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(len));
    pos += n;
  }
  return out;
}

std::string replaceLineFeeds(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace qs::Text
