#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/X11Display.h"

// Which window of a terminal shows a session: matched by title against the
// session's folder, as the navigator and the injector both need.
namespace qs::TerminalWindow {

// Index of the first title that contains the case-folded folder name of
// `cwd`, or else its whole case-folded path. None when no title does or
// `cwd` is empty. Absent titles never match.
std::optional<std::size_t> matchingTitle(const std::vector<std::optional<std::string>>& titles,
                                         const std::string& cwd);

// Among `windows` (in the window manager's order), the one whose title names
// `cwd`, else the front-most. None only when `windows` is empty.
std::optional<X11Display::Window> choose(X11Display& display, const std::vector<X11Display::Window>& windows,
                                         const std::optional<std::string>& cwd);

}  // namespace qs::TerminalWindow
