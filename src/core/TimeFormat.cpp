#include "core/TimeFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

namespace qs::TimeFormat {

namespace {

// Truncates toward zero; values that are not finite or out of range saturate
// (NaN counts as 0), so every input gives some text.
std::int64_t wholeSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  if (seconds >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (seconds <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(seconds);
}

std::string format(const char* fmt, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

}  // namespace

std::string remaining(double seconds) {
  std::int64_t s = wholeSeconds(seconds);
  std::int64_t m = s / 60;
  if (m < 0) m = 0;
  if (m < 60) return std::to_string(m) + "m";
  return std::to_string(m / 60) + "h" + std::to_string(m % 60) + "m";
}

std::string age(double seconds) {
  std::int64_t s = wholeSeconds(seconds);
  if (s < 60) return "now";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

std::string tokens(double count) {
  if (std::isnan(count)) return "0";
  if (count >= 1e9) return format("%.1fB", count / 1e9);
  if (count >= 1e6) return format("%.1fM", count / 1e6);
  if (count >= 1000) return format("%.0fK", count / 1000);
  return format("%.0f", count);
}

std::string iso8601(double instant) {
  // Year 1 to 9999 in seconds since 1970: ISO 8601 without an expanded year.
  if (!(instant >= -62135596800.0 && instant < 253402300800.0)) return {};
  double whole = std::floor(instant);
  long long ms = std::llround((instant - whole) * 1000);
  if (ms == 1000) {
    whole += 1;
    ms = 0;
  }
  const time_t seconds = static_cast<time_t>(whole);
  struct tm utc;
  if (!gmtime_r(&seconds, &utc)) return {};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
  return buf;
}

std::string clockTime(double instant) {
  if (!(instant >= -62135596800.0 && instant < 253402300800.0)) return {};
  const time_t seconds = static_cast<time_t>(std::floor(instant));
  struct tm local;
  if (!localtime_r(&seconds, &local)) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
  return buf;
}

}  // namespace qs::TimeFormat
