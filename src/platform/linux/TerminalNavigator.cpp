#include "platform/TerminalActions.h"
#include "platform/linux/ProcInfo.h"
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

  // Inside tmux the terminal to raise is the one showing a client of the
  // session, once the session's pane is the visible one.
  if (auto pane = Tmux::paneFor(process)) {
    Tmux::select(*pane);
    if (auto client = Tmux::clientShowing(*pane); client && activateWindowOf(*client, session.cwd)) return true;
  }

  if (!process.terminalPid || !ProcInfo::isRunning(*process.terminalPid)) return false;
  return activateWindowOf(*process.terminalPid, session.cwd);
}

}  // namespace qs::TerminalNavigator
