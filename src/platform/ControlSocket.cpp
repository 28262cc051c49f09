#include "platform/ControlSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qs {

namespace {

std::optional<sockaddr_un> address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(a.sun_path)) return std::nullopt;
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

const char* word(ControlSocket::Command c) { return c == ControlSocket::Command::toggle ? "toggle\n" : "open\n"; }

// Reads up to a newline within the time left; false on timeout or close.
bool readLine(int fd, std::string& line, int timeoutMs) {
  char buffer[32];
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    line.append(buffer, std::size_t(n));
    if (line.size() > 64) return false;
  }
  line.resize(line.find('\n'));
  return true;
}

}  // namespace

std::string ControlSocket::socketPath(const std::string& configDirectory) { return configDirectory + "/control.sock"; }

std::optional<ControlSocket> ControlSocket::listen(const std::string& path) {
  const auto a = address(path);
  if (!a) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  // The lock is held, so a socket found here belongs to a panel that ended;
  // only a socket is removed, never a file someone put in its place.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  const mode_t old = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a);
  ::umask(old);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return ControlSocket(fd, path);
}

std::optional<std::string> ControlSocket::send(const std::string& path, Command command, int timeoutMs) {
  const auto a = address(path);
  if (!a) return "the socket path is too long: " + path;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == ENOENT || err == ECONNREFUSED) return "no panel is running (nothing listens at " + path + ")";
    return "cannot reach the panel at " + path + ": " + std::strerror(err);
  }
  const char* w = word(command);
  std::string answer;
  // A panel that hangs up must not end this process with SIGPIPE.
  const bool ok = ::send(fd, w, std::strlen(w), MSG_NOSIGNAL) == ssize_t(std::strlen(w)) && readLine(fd, answer, timeoutMs);
  ::close(fd);
  if (!ok) return "the panel did not answer";
  if (answer != "ok") return "the panel refused the command (" + answer + ")";
  return std::nullopt;
}

ControlSocket::ControlSocket(ControlSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ControlSocket& ControlSocket::operator=(ControlSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ControlSocket::~ControlSocket() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::optional<ControlSocket::Command> ControlSocket::accept() {
  const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return std::nullopt;
  std::optional<Command> command;
  ucred peer{};
  socklen_t size = sizeof peer;
  std::string line;
  // A short wait: the main thread runs this, and a client writes at once.
  if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid() &&
      readLine(c, line, 200)) {
    if (line == "toggle") command = Command::toggle;
    else if (line == "open") command = Command::open;
    const char* reply = command ? "ok\n" : "unknown\n";
    (void)!::send(c, reply, std::strlen(reply), MSG_NOSIGNAL);
  }
  ::close(c);
  return command;
}

}  // namespace qs
