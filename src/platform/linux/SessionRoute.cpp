#include "platform/linux/SessionRoute.h"

#include <array>
#include <string_view>

#include "platform/linux/ProcInfo.h"
#include "platform/linux/SessionTerminal.h"
#include "platform/linux/SwayKeyboard.h"
#include "platform/linux/TerminalWindow.h"

namespace qs {

namespace {

using Kind = AnswerRoute::Kind;
using Reason = AnswerRoute::Reason;

// Task names (15 bytes at most) of programs whose one window may show a
// terminal other than the focused one, or no terminal at all where the focus
// is: typing there could reach something else even with a single tty.
constexpr std::array<std::string_view, 12> kMultiViewHosts = {
    "gnome-terminal-", "gnome-terminal-server", "ptyxis", "kgx", "code", "codium",
    "cursor", "zed", "emacs", "kate", "java", "yakuake",
};

}  // namespace

bool SessionRoute::showsOnlySession(const std::string& ownerTaskName, const std::set<std::string>& ttys,
                                    const std::string& tty) {
  for (auto host : kMultiViewHosts)
    if (ownerTaskName == host) return false;
  return ttys.size() == 1 && *ttys.begin() == tty;
}

bool SessionRoute::showsOnlySession(pid_t owner, const std::string& tty) {
  auto name = ProcInfo::taskName(owner);
  if (!name) return false;
  return showsOnlySession(*name, ProcInfo::descendantTtys(owner), tty);
}

SessionRoute SessionRoute::find(const ClaudeProcess& process) {
  SessionRoute route;
  route.decision = {Kind::none, Reason::unsupported};
  if (process.pid <= 0 || !ProcInfo::isRunning(process.pid)) {
    route.decision.reason = Reason::noProcess;
    return route;
  }
  // The scan's terminal is gone or was never found: the record is stale. A
  // session of our own headless prompt has this program as its "terminal".
  if (!SessionTerminal::pid(process)) {
    route.decision.reason = Reason::noTerminal;
    return route;
  }
  findTargets(route, process);
  // Every route types into the process's terminal, which hands the keys to its
  // foreground job: a suspended `claude` with another program in front
  // (perhaps another session) is not answered, though it can still be raised.
  if (route.decision.canType() && !ProcInfo::inForeground(process.pid))
    route.decision = {Kind::none, Reason::background};
  return route;
}

void SessionRoute::findTargets(SessionRoute& route, const ClaudeProcess& process) {
  const TerminalEnv env = TerminalEnv::of(process.pid);
  std::optional<std::string> tty = process.tty;
  if (!tty) tty = ProcInfo::controllingTty(process.pid);

  // Routes that address one pane exactly and type without the focus. A pane
  // that refuses the key refuses it for every route: they all end in its tty.
  if ((route.tmux = Tmux::paneFor(process, env))) {
    Reason reason = route.tmux->inMode ? Reason::copyMode
                    : route.tmux->synchronized ? Reason::synchronizedPanes
                                               : Reason::ok;
    route.decision = {Kind::tmux, reason};
    return;
  }
  if ((route.screen = Screen::windowFor(process, env))) {
    // screen tells neither which of several windows runs the process nor
    // whether a window is in copy mode, which takes keys without a trace:
    // its window is selected on a jump, never typed into.
    route.decision = {Kind::screen, route.screen->onlyWindow ? Reason::screenUnconfirmed : Reason::screenWindows};
  } else if ((route.kitty = Kitty::windowFor(process, env))) {
    route.decision = {Kind::kitty, Reason::ok};
    return;
  } else if ((route.konsole = Konsole::sessionFor(process, env))) {
    route.decision = {Kind::konsole, Reason::ok};
    // Its window, when X11 sees one, is still the one to raise on a jump.
  }

  // sway's virtual keyboard: after the exact channels, before X11, and under
  // the same rule as X11 for what the focused window may show. The caller
  // has already refused a guessed process.
  if (route.decision.kind == Kind::none) {
    SessionInfo asked;
    asked.process = process;
    if (auto decided = SwayKeyboard::decide(asked)) {
      // X11 cannot see a Wayland-native window; sway's answer is the one.
      route.decision = *decided;
      return;
    }
  }

  auto display = X11Display::open();
  if (!display) return;
  std::optional<pid_t> owner;
  // WINDOWID names the terminal's window; it counts only while its owner is an
  // ancestor of the process (a tmux or screen pane inherits a stale one).
  if (env.windowId) {
    if (auto client = display->clientWindowContaining(*env.windowId)) {
      auto pid = display->ownerPid(*client);
      if (pid && ProcInfo::isAncestorOrSelf(*pid, process.pid)) {
        route.window = client;
        owner = pid;
      }
    }
  }
  if (!route.window) {
    auto windows = display->applicationWindows(*process.terminalPid);
    route.window = TerminalWindow::choose(windows);
    if (route.window) owner = display->ownerPid(*route.window);
    // Several windows of the terminal: which one shows the session is unknown.
    else if (!windows.empty() && route.decision.kind == Kind::none)
      route.decision = {Kind::none, Reason::sharedWindow};
  }
  if (route.decision.kind != Kind::none || !route.window) return;
  // A native Wayland terminal has no X11 window and ends above, unsupported.
  if (!display->canSynthesizeKeys()) return;
  if (tty && owner && showsOnlySession(*owner, *tty)) route.decision = {Kind::x11, Reason::ok};
  else route.decision = {Kind::none, Reason::sharedWindow};
}

}  // namespace qs
