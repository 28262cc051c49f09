#include "platform/TerminalNavigator.h"

#include <sys/stat.h>

#include "core/Text.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/SessionRoute.h"
#include "platform/linux/Subprocess.h"
#include "platform/linux/TerminalWindow.h"
#include "platform/linux/Tmux.h"
#include "platform/linux/X11Display.h"

namespace qs::TerminalNavigator {

namespace {

bool activateWindowOf(pid_t pid, const std::optional<std::string>& cwd) {
  auto display = X11Display::open();
  if (!display) return false;
  auto windows = display->applicationWindows(pid);
  auto target = TerminalWindow::choose(*display, windows, cwd);
  if (!target) return false;
  display->activate(*target);
  return true;
}

}  // namespace

bool jump(const SessionInfo& session) {
  if (!session.process) return false;
  const ClaudeProcess& process = *session.process;
  const SessionRoute route = SessionRoute::find(process, session.cwd);

  // Inside tmux the terminal to raise is the one showing a client of the
  // session, once the session's pane is the visible one.
  if (route.tmux) {
    Tmux::select(*route.tmux);
    if (auto client = Tmux::clientShowing(*route.tmux); client && activateWindowOf(*client, session.cwd)) return true;
  }
  if (route.screen) Screen::select(*route.screen);
  if (route.kitty && Kitty::focus(*route.kitty)) return true;
  bool selected = route.konsole && Konsole::makeCurrent(*route.konsole);

  if (route.window) {
    if (auto display = X11Display::open()) {
      display->activate(*route.window);
      return true;
    }
  }
  // A Konsole without an X11 window (Wayland) still shows the session's tab.
  if (selected) return true;
  if (!process.terminalPid || !ProcInfo::isRunning(*process.terminalPid)) return false;
  return activateWindowOf(*process.terminalPid, session.cwd);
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

}  // namespace qs::TerminalNavigator
