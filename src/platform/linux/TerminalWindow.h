#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/X11Display.h"

// Which window of a terminal shows a session, as the navigator and the
// injector both need.
namespace qs::TerminalWindow {

// The window among `windows` (the client windows of the session's terminal
// process) that shows the session: the only one. None when there are none or
// several, as titles are no proof and the front-most may show another
// session.
std::optional<X11Display::Window> choose(const std::vector<X11Display::Window>& windows);

}  // namespace qs::TerminalWindow
