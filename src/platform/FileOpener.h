#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qs::FileOpener {

// Opens an existing absolute file with the user's preferred application
// (xdg-open, the path as its only argument), then follows xdg-open: `done`
// runs once on the main thread with none when it reported success, else why
// nothing opened the file, in words for the user. A path that is no such file
// or a missing xdg-open answer at once. xdg-open may stay until the
// application it started ends, and `done` then comes that late.
void open(const std::string& path, std::function<void(std::optional<std::string>)> done);

}  // namespace qs::FileOpener
