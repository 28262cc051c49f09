#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// A client of the IPC socket that i3 and sway share: framed requests ("i3-ipc",
// length, type) answered with JSON. Every request waits at most two seconds;
// a window manager that stops answering, or replies out of shape, makes that
// request fail and the connection unusable. Commands sent here carry only
// numbers (window and container ids) beside fixed text, never outside input.
class I3Ipc {
 public:
  enum class Flavour { i3, sway };

  // A window in the layout tree.
  struct Node {
    long long id = 0;                    // the container id (`con_id`)
    std::string name;                    // the title
    std::optional<pid_t> pid;            // sway only
    std::optional<unsigned long> window;  // the X11 window id (i3, and XWayland views on sway)
    std::string workspace;               // the name of the workspace that holds it
    bool focused = false;
    bool floating = false;
    bool sticky = false;                 // the window or its floating container
    int x = 0, y = 0, width = 0, height = 0;  // the container, in layout coordinates
  };

  // SWAYSOCK, else I3SOCK, else what `i3 --get-socketpath` answers when DISPLAY
  // is set. None when none of them names a socket.
  static std::optional<std::string> socketPath();
  // Only a socket whose peer runs as this user is accepted.
  // Connects to the first of SWAYSOCK, I3SOCK and i3's own answer where a
  // window manager answers (a variable left over from an earlier session may
  // name a dead socket); none when none does.
  static std::unique_ptr<I3Ipc> connect();
  static std::unique_ptr<I3Ipc> connect(const std::string& path);
  ~I3Ipc();
  I3Ipc(const I3Ipc&) = delete;
  I3Ipc& operator=(const I3Ipc&) = delete;

  Flavour flavour() const { return flavour_; }
  // False once a request failed on the connection (i3 restarts in place, dropping its clients).
  bool connected() const { return fd_ >= 0; }

  // Runs the command list; true when the reply reports success for every command.
  bool command(const std::string& commands);
  // Every window of the tree; none when the tree cannot be had.
  std::optional<std::vector<Node>> windows();
  // The focused window; none when no window holds the focus or the tree cannot be had.
  std::optional<Node> focusedWindow();

  // One request and its reply payload; none on any failure.
  std::optional<std::string> request(std::uint32_t type, std::string_view payload);

  // The readers of the two replies, for any bytes: a reply out of shape gives
  // false or none, a field of the wrong type reads as absent; nothing throws.
  static bool commandSucceeded(std::string_view reply);
  static std::optional<std::vector<Node>> parseTree(std::string_view reply);

  static constexpr std::uint32_t runCommand = 0;
  static constexpr std::uint32_t getTree = 4;
  static constexpr std::uint32_t getVersion = 7;

 private:
  explicit I3Ipc(int fd) : fd_(fd) {}
  int fd_;
  Flavour flavour_ = Flavour::i3;
};

}  // namespace qs
