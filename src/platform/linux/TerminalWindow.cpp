#include "platform/linux/TerminalWindow.h"

namespace qs::TerminalWindow {

std::optional<X11Display::Window> choose(const std::vector<X11Display::Window>& windows) {
  // Nothing tells which of several windows of one process shows the session:
  // a title can be set by anyone, and the front-most may be another session's.
  if (windows.size() != 1) return std::nullopt;
  return windows.front();
}

}  // namespace qs::TerminalWindow
