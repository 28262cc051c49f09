#include "platform/TerminalNavigator.h"

#include <sys/stat.h>

#include "core/Text.h"
#include "platform/AnswerInjector.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/SessionRoute.h"
#include "platform/linux/SessionTerminal.h"
#include "platform/linux/Subprocess.h"
#include "platform/linux/TerminalWindow.h"
#include "platform/linux/TilingFocus.h"
#include "platform/linux/Tmux.h"
#include "platform/linux/X11Display.h"

namespace qs::TerminalNavigator {

namespace {

// How long a raised window has to become the active one before the jump
// counts as failed (a window manager may only mark it as demanding attention).
constexpr double kActivationWait = 0.5;

// Shows the window's desktop, activates it, and reports whether it arrived.
bool bringForward(X11Display& display, X11Display::Window window) {
  display.showDesktopOf(window);
  display.activate(window);
  return display.becomesActive(window, kActivationWait);
}

// A tmux client inside a pane of another tmux: at most this many servers deep.
constexpr int kMaxNesting = 3;

// The window of the terminal `pid` runs in, through the same channels as
// answers: each is confirmed by pid and tty, never by a title.
bool raiseTerminalOf(pid_t pid, int depth);

bool raiseWindowOf(pid_t pid) {
  // Tiling window managers (i3, sway): their tree also reaches Wayland-native
  // windows and shows the window's workspace.
  if (TilingFocus::focusTerminal(pid)) return true;
  auto display = X11Display::open();
  if (!display) return false;
  auto target = TerminalWindow::choose(display->applicationWindows(pid));
  return target && bringForward(*display, *target);
}

// Selects the pane and raises the terminal of the client that shows it.
bool raiseTmuxPane(const Tmux::Pane& pane, int depth) {
  Tmux::select(pane);
  auto client = Tmux::clientShowing(pane);
  return client && raiseTerminalOf(*client, depth + 1);
}

bool raiseTerminalOf(pid_t pid, int depth) {
  if (depth > kMaxNesting) return false;
  ClaudeProcess process;
  process.pid = pid;
  process.tty = ProcInfo::controllingTty(pid);
  const TerminalEnv env = TerminalEnv::of(pid);
  if (auto pane = Tmux::paneFor(process, env)) return raiseTmuxPane(*pane, depth);
  if (auto window = Kitty::windowFor(process, env); window && Kitty::focus(*window)) return true;
  if (auto session = Konsole::sessionFor(process, env)) Konsole::makeCurrent(*session);
  if (env.windowId) {
    auto display = X11Display::open();
    if (auto client = display ? display->clientWindowContaining(*env.windowId) : std::nullopt) {
      auto owner = display->ownerPid(*client);
      if (owner && ProcInfo::isAncestorOrSelf(*owner, pid)) return bringForward(*display, *client);
    }
  }
  return raiseWindowOf(pid);
}

}  // namespace

bool jump(const SessionInfo& session) {
  if (!session.process) return false;
  const ClaudeProcess& process = *session.process;
  // A session whose process ended has no terminal of its own left: what its
  // pid or its old terminal show now is someone else's.
  if (!AnswerInjector::isStillTheProcess(process)) return false;
  const SessionRoute route = SessionRoute::find(process);

  // Inside tmux the terminal to raise is the one showing a client of the
  // session, once the session's pane is the visible one; nothing else shows it.
  if (route.tmux) return raiseTmuxPane(*route.tmux, 0);
  if (route.screen) Screen::select(*route.screen);
  if (route.kitty && Kitty::focus(*route.kitty)) return true;
  bool selected = route.konsole && Konsole::makeCurrent(*route.konsole);

  const auto terminal = SessionTerminal::pid(process);
  // On i3 and sway their tree reaches the window, Wayland-native ones included.
  if (terminal && TilingFocus::focusTerminal(*terminal)) return true;
  if (route.window) {
    if (auto display = X11Display::open(); display && bringForward(*display, *route.window)) return true;
  }
  // A Konsole without an X11 window (Wayland) still shows the session's tab.
  if (selected) return true;
  if (!terminal) return false;
  return raiseWindowOf(*terminal);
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
    if (auto target = display->frontMost(matches); target && bringForward(*display, *target)) return true;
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
