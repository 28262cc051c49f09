#include "platform/linux/TerminalWindow.h"

#include "core/Paths.h"
#include "core/Text.h"

namespace qs::TerminalWindow {

std::optional<std::size_t> matchingTitle(const std::vector<std::optional<std::string>>& titles,
                                         const std::string& cwd) {
  if (cwd.empty()) return std::nullopt;
  std::string folder = Text::caseFolded(Paths::lastPathComponent(cwd));
  std::string path = Text::caseFolded(cwd);
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (!titles[i]) continue;
    std::string title = Text::caseFolded(*titles[i]);
    if (Text::contains(title, folder) || Text::contains(title, path)) return i;
  }
  return std::nullopt;
}

std::optional<X11Display::Window> choose(X11Display& display, const std::vector<X11Display::Window>& windows,
                                         const std::optional<std::string>& cwd) {
  if (windows.empty()) return std::nullopt;
  if (cwd && !cwd->empty()) {
    std::vector<std::optional<std::string>> titles;
    titles.reserve(windows.size());
    for (auto w : windows) titles.push_back(display.title(w));
    if (auto i = matchingTitle(titles, *cwd)) return windows[*i];
  }
  return display.frontMost(windows);
}

}  // namespace qs::TerminalWindow
