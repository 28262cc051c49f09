#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/SessionInfo.h"
#include "platform/linux/TerminalEnv.h"

// The tmux route: the server a `claude` runs under, reached on the server's
// own socket (found from its listening socket, not from guesses about
// TMUX_TMPDIR), and the pane whose tty is the process's tty.
namespace qs::Tmux {

struct Pane {
  std::string executable;  // the tmux program to talk to the server with
  std::string socket;      // the server's listening socket path
  std::string paneId;      // "%N"
  std::string windowId;    // "@N"
  std::string sessionId;   // "$N"
  // A pane in a mode (copy mode, also entered by a wheel scroll) takes the
  // keys for itself; synchronized panes hand them to every pane of the window.
  bool inMode = false;
  bool synchronized = false;  // synchronize-panes on, with other panes beside it
};

// The nearest ancestor of `pid` (itself excluded) whose task name starts with "tmux".
std::optional<pid_t> serverAncestor(pid_t pid);

// Paths of the listening Unix sockets held by `pid`: socket inodes in
// /proc/PID/fd matched in /proc/net/unix (abstract names are skipped).
std::vector<std::string> listeningSockets(pid_t pid);

// Parses /proc/net/unix text into the paths of listening sockets with one of the inodes.
std::vector<std::string> listeningPathsFromTable(const std::string& table,
                                                 const std::vector<unsigned long long>& inodes);

// The socket path of a TMUX value ("socket,server pid,session"; the path may
// hold commas). None unless it is an absolute path.
std::optional<std::string> socketOfTmuxValue(const std::string& value);

// The pane running the process. The environment's TMUX socket and TMUX_PANE
// come first, taken only when that pane's #{pane_tty} is the process's tty;
// else the server from the process's ancestors and the pane of that tty.
std::optional<Pane> paneFor(const ClaudeProcess& process, const TerminalEnv& env);
std::optional<Pane> paneFor(const ClaudeProcess& process);

// send-keys -l: the text typed literally into the pane.
bool sendLiteral(const Pane& pane, const std::string& text);
// send-keys Escape: the Escape key pressed in the pane.
bool sendEscape(const Pane& pane);

// Makes the pane the active one of its window and its window the current one.
bool select(const Pane& pane);

// Pid of a client that shows the pane's session, switching the first attached
// client to it when none does. None without attached clients.
std::optional<pid_t> clientShowing(const Pane& pane);

}  // namespace qs::Tmux
