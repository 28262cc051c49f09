#include "platform/TerminalActions.h"

#include <sys/stat.h>

#include "core/Text.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/Subprocess.h"
#include "platform/linux/Tmux.h"
#include "platform/linux/X11Display.h"

namespace qs {

bool canTypeAnswer(const SessionInfo& session) {
  if (!session.process) return false;
  const ClaudeProcess& process = *session.process;
  if (Tmux::paneFor(process)) return true;
  if (!process.terminalPid || !ProcInfo::isRunning(*process.terminalPid)) return false;
  // A native Wayland terminal has no X11 window, so it ends here too.
  auto display = X11Display::open();
  return display && display->canSynthesizeKeys() && !display->applicationWindows(*process.terminalPid).empty();
}

bool activateRunningTerminal(const std::vector<std::string>& identifiers) {
  auto display = X11Display::open();
  if (!display) return false;
  struct Candidate {
    X11Display::Window window;
    std::string instance, windowClass;
  };
  std::vector<Candidate> candidates;
  for (auto w : display->clientWindows()) {
    auto [instance, windowClass] = display->wmClass(w);
    candidates.push_back({w, Text::caseFolded(instance), Text::caseFolded(windowClass)});
  }
  for (const auto& identifier : identifiers) {
    if (identifier.empty()) continue;
    std::string wanted = Text::caseFolded(identifier);
    std::vector<X11Display::Window> matches;
    for (const auto& c : candidates) {
      if (c.instance == wanted || c.windowClass == wanted) matches.push_back(c.window);
    }
    if (auto target = display->frontMost(matches)) {
      display->activate(*target);
      return true;
    }
  }
  return false;
}

bool showFolder(const std::string& directory) {
  // Only an absolute path: it cannot be read as an option or a URL.
  if (directory.empty() || directory[0] != '/') return false;
  struct stat st;
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return Subprocess::spawnDetached({"xdg-open", directory});
}

}  // namespace qs
