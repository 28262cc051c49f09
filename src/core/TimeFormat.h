#pragma once

#include <string>

namespace qs::TimeFormat {

// Time left until a reset: "0m", "59m", "2h0m", "26h5m".
std::string remaining(double seconds);
// How long ago: "now", "5m", "3h", "2d".
std::string age(double seconds);
// A token count with a magnitude suffix: "999", "1K", "1.5M", "2.5B".
std::string tokens(double count);
// An instant in UTC as ISO 8601 with milliseconds: "2026-12-18T23:05:09.250Z".
// Empty for an instant that is not finite or outside the years 1 to 9999.
std::string iso8601(double instant);
// An instant's wall-clock time in the local time zone, 24-hour: "16:40".
// Empty for an instant that is not finite or cannot be converted.
std::string clockTime(double instant);

}  // namespace qs::TimeFormat
