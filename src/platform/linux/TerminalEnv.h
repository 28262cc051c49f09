#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// What a `claude` process's environment says about the terminal it runs in:
// the variables terminals and multiplexers set for their children. The values
// are the process's own and may be stale (a pane reused, a window renumbered):
// every route confirms them before typing. They never reach a shell.
namespace qs {

struct TerminalEnv {
  std::optional<std::string> tmux;                // TMUX: "socket,server pid,session"
  std::optional<std::string> tmuxPane;            // TMUX_PANE: "%N"
  std::optional<std::string> screenSession;       // STY: "pid.name"
  std::optional<std::string> screenWindow;        // WINDOW: "N"
  std::optional<std::string> screenDir;           // SCREENDIR: where screen keeps its sockets
  std::optional<std::string> kittyListenOn;       // KITTY_LISTEN_ON: "unix:/path" or "unix:@name"
  std::optional<std::string> kittyWindowId;       // KITTY_WINDOW_ID: "N"
  std::optional<std::string> konsoleService;      // KONSOLE_DBUS_SERVICE: a bus name
  std::optional<std::string> konsoleSession;      // KONSOLE_DBUS_SESSION: "/Sessions/N"
  std::optional<std::string> konsoleWindow;       // KONSOLE_DBUS_WINDOW: "/Windows/N"
  std::optional<unsigned long> windowId;          // WINDOWID: the X11 window of the terminal

  // From a NUL-separated "NAME=value" block (/proc/PID/environ). Empty values
  // count as absent; a WINDOWID that is not a whole number is dropped.
  static TerminalEnv parse(const std::string& environ);
  // The environment of a process of ours; an empty one for any other or on failure.
  static TerminalEnv of(pid_t pid);

  bool operator==(const TerminalEnv&) const = default;
};

}  // namespace qs
