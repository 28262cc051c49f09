#pragma once

#include <optional>
#include <string>

namespace qs {

// The running panel's command line: `quillstone --toggle` and `--open` reach
// it over a Unix socket in the configuration directory (the directory of the
// instance lock, so it names the same panel). The socket is the owner's only
// (mode 0600), and a connection from another uid is closed unanswered.
// Commands are one word and a newline; the answer is "ok" or "unknown".
class ControlSocket {
 public:
  enum class Command { toggle, open };

  static std::string socketPath(const std::string& configDirectory);

  // Listens at path, replacing a socket left by a panel that ended. None when
  // the path is too long for a Unix socket or cannot be bound; the panel then
  // runs without it. Call only while holding the instance lock.
  static std::optional<ControlSocket> listen(const std::string& path);

  // Sends one command and waits up to timeoutMs for the answer. The error
  // says why, in words for the user, when no panel took it.
  static std::optional<std::string> send(const std::string& path, Command command, int timeoutMs = 2000);

  ControlSocket(ControlSocket&& other) noexcept;
  ControlSocket& operator=(ControlSocket&& other) noexcept;
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;
  ~ControlSocket();

  // Readable when a client connects (non-blocking); poll it with the event loop.
  int descriptor() const { return fd_; }
  // Takes one waiting connection: its command when the peer is this user
  // and sent a known word in time, else none (the connection is closed).
  std::optional<Command> accept();

 private:
  ControlSocket(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace qs
