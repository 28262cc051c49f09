#pragma once

#include <string>

namespace qs::TimeFormat {

// Time left until a reset: "0m", "59m", "2h0m", "26h5m".
std::string remaining(double seconds);
// How long ago: "now", "5m", "3h", "2d".
std::string age(double seconds);
// A token count with a magnitude suffix: "999", "1K", "1.5M", "2.5B".
std::string tokens(double count);

}  // namespace qs::TimeFormat
