#pragma once

#include <string>

namespace qs::FileOpener {

// Opens an existing absolute file with the user's preferred application
// (xdg-open, started detached, the path as its only argument). False when the
// path is not such a file or xdg-open cannot start; what xdg-open does after
// that is not known here.
bool open(const std::string& path);

}  // namespace qs::FileOpener
