#include "core/TimeFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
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

}  // namespace qs::TimeFormat
