#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/SessionInfo.h"
#include "platform/linux/TerminalEnv.h"

// The kitty route: kitty's remote-control protocol spoken directly on the
// socket named by KITTY_LISTEN_ON (the `kitty @` program costs most of a
// second of CPU per call). Needs `allow_remote_control socket-only` (or yes)
// and a `listen_on` Unix socket; a socket whose peer is another user is not
// talked to. Any thread.
namespace qs::Kitty {

struct Window {
  std::string listenOn;  // "unix:/path" or "unix:@abstract"
  long id = 0;           // KITTY_WINDOW_ID
};

// One command ("ls", "send-text", ...) with its JSON payload object (or
// empty), answered within `timeoutSeconds`. The response's "data" member as
// JSON text ("null" when absent); none when the socket cannot be reached, the
// peer is not ours, the time runs out or kitty reports an error. Some
// commands (send-text) answer only failures: with `silenceIsSuccess` an
// answer of nothing at all counts as "null".
std::optional<std::string> command(const std::string& listenOn, const std::string& name, const std::string& payload,
                                   double timeoutSeconds = 2, bool silenceIsSuccess = false);

// The pids a window of an `ls` answer runs: its child first when kitty names
// one, then its foreground processes. Empty when the window is not in the answer.
std::vector<pid_t> windowPids(const std::string& lsJson, long windowId);

// The window running the process: KITTY_WINDOW_ID on KITTY_LISTEN_ON, kept
// only when the terminal of that window's first pid is the process's tty and
// the window's child or foreground processes include the process or an
// ancestor of it.
std::optional<Window> windowFor(const ClaudeProcess& process, const TerminalEnv& env);

// Types the text into the window without moving the focus.
bool sendText(const Window& window, const std::string& text);
// Focuses the window (its tab and OS window come forward).
bool focus(const Window& window);

}  // namespace qs::Kitty
