#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>

#include "core/SessionInfo.h"
#include "platform/AnswerRoute.h"
#include "platform/linux/Kitty.h"
#include "platform/linux/Konsole.h"
#include "platform/linux/Screen.h"
#include "platform/linux/TerminalEnv.h"
#include "platform/linux/Tmux.h"
#include "platform/linux/X11Display.h"

// The one route decision for a `claude` process on Linux, with what each
// route needs to act: the terminal's own channels first (tmux, GNU screen,
// kitty, Konsole), each confirmed to hold the process, then a window that a
// keystroke can reach. Finding it may ask terminals (each question bounded
// by a timeout of a few seconds): call it off the main thread, or through the
// cache. Any thread.
namespace qs {

struct SessionRoute {
  AnswerRoute decision;
  std::optional<Tmux::Pane> tmux;
  std::optional<Screen::Window> screen;
  std::optional<Kitty::Window> kitty;
  std::optional<Konsole::Session> konsole;
  // The X11 window to raise (and, for an x11 decision, to type into).
  std::optional<X11Display::Window> window;

  // Asks the terminals. A window is chosen by owner and tty, never by title.
  static SessionRoute find(const ClaudeProcess& process);

  // Whether a window owned by `owner` can show only the session on `tty`: the
  // owner's descendants have that one terminal and no other, and the owner is
  // not a program known to show more than one terminal in a window (a shared
  // terminal server, an editor).
  static bool showsOnlySession(pid_t owner, const std::string& tty);
  // The same from a task name and the owner's descendant terminals.
  static bool showsOnlySession(const std::string& ownerTaskName, const std::set<std::string>& ttys,
                               const std::string& tty);

 private:
  static void findTargets(SessionRoute& route, const ClaudeProcess& process);
};

}  // namespace qs
