#include "core/JSONLine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qs::JSONLine {

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int* value) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// YYYY-MM-DDTHH:MM:SS[.f+](Z|±HH:MM). `fraction`: whether fractional seconds
// are required (true) or forbidden (false).
std::optional<Instant> parse(std::string_view s, bool fraction) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, &year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, &month) ||
      s[7] != '-' || !digits(s, 8, 2, &day) || s[10] != 'T' || !digits(s, 11, 2, &hour) ||
      s[13] != ':' || !digits(s, 14, 2, &minute) || s[16] != ':' || !digits(s, 17, 2, &second))
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::size_t pos = 19;
  double frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    if (!fraction) return std::nullopt;
    ++pos;
    double scale = 0.1;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  } else if (fraction) {
    return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, &om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  double t = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offset);
  // Millisecond resolution, as the reference parser keeps.
  return t + static_cast<double>(static_cast<std::int64_t>(frac * 1000 + 1e-9)) / 1000.0;
}

}  // namespace

std::optional<Instant> date(std::string_view text) {
  if (auto t = parse(text, true)) return t;
  return parse(text, false);
}

std::optional<Instant> internetDate(std::string_view text) { return parse(text, false); }

namespace {

bool hex4(std::string_view s, std::size_t at, unsigned* value) {
  if (at + 4 > s.size()) return false;
  unsigned v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                 : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                        : 16u;
    if (d == 16) return false;
    v = v * 16 + d;
  }
  *value = v;
  return true;
}

}  // namespace

std::string withLoneSurrogatesReplaced(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  std::size_t i = 0;
  while (i < json.size()) {
    const char* slash = static_cast<const char*>(std::memchr(json.data() + i, '\\', json.size() - i));
    std::size_t at = slash ? static_cast<std::size_t>(slash - json.data()) : json.size();
    out.append(json, i, at - i);
    i = at;
    if (i >= json.size()) break;
    // Every escape is taken whole, so the "u" of an escaped backslash
    // followed by text ("\\ud83d") is never mistaken for one.
    unsigned unit = 0;
    if (i + 1 >= json.size() || json[i + 1] != 'u' || !hex4(json, i + 2, &unit)) {
      out.append(json, i, std::min<std::size_t>(2, json.size() - i));
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (i + 12 <= json.size() && json[i + 6] == '\\' && json[i + 7] == 'u' && hex4(json, i + 8, &low) &&
          low >= 0xDC00 && low <= 0xDFFF) {
        out.append(json, i, 12);
        i += 12;
        continue;
      }
      out += "\\uFFFD";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(json, i, 6);
    }
    i += 6;
  }
  return out;
}

bool hasUnicodeEscape(std::string_view json) {
  return memmem(json.data(), json.size(), "\\u", 2) != nullptr;
}

}  // namespace qs::JSONLine
