#include "platform/linux/Kitty.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <limits>
#include <simdjson.h>

#include "platform/linux/ProcInfo.h"

namespace qs::Kitty {

namespace {

double monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits for the descriptor until the deadline; false when it passed.
bool waitFor(int fd, short events, double deadline) {
  for (;;) {
    double left = deadline - monotonicNow();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

std::optional<sockaddr_un> addressOf(const std::string& listenOn, socklen_t& length) {
  // Only Unix sockets: a TCP listener can be anyone's.
  if (listenOn.rfind("unix:", 0) != 0) return std::nullopt;
  std::string path = listenOn.substr(5);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
  if (path[0] == '@') {
    // Abstract name: a leading NUL, then the bytes, no terminator.
    std::memcpy(address.sun_path + 1, path.data() + 1, path.size() - 1);
  } else if (path[0] == '/') {
    std::memcpy(address.sun_path, path.data(), path.size());
  } else {
    return std::nullopt;
  }
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '@' ? 0 : 1));
  return address;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string matchPayload(const Window& window, const std::string& extra = "") {
  return "{\"match\":" + jsonString("id:" + std::to_string(window.id)) + extra + "}";
}

}  // namespace

std::optional<std::string> command(const std::string& listenOn, const std::string& name, const std::string& payload,
                                   double timeoutSeconds, bool silenceIsSuccess) {
  socklen_t length = 0;
  auto address = addressOf(listenOn, length);
  if (!address) return std::nullopt;
  const double deadline = monotonicNow() + timeoutSeconds;
  Socket sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.fd() < 0) return std::nullopt;
  if (connect(sock.fd(), reinterpret_cast<sockaddr*>(&*address), length) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return std::nullopt;
    if (!waitFor(sock.fd(), POLLOUT, deadline)) return std::nullopt;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return std::nullopt;
  }
  // Whoever listens there gets our keystrokes: only our own kitty.
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  if (getsockopt(sock.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != getuid())
    return std::nullopt;

  std::string request = "\x1bP@kitty-cmd{\"cmd\":" + jsonString(name) +
                        ",\"version\":[0,20,0],\"no_response\":false" +
                        (payload.empty() ? "" : ",\"payload\":" + payload) + "}\x1b\\";
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(sock.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(sock.fd(), POLLOUT, deadline)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // kitty reads a command until the end of our stream.
  shutdown(sock.fd(), SHUT_WR);

  const std::string opening = "\x1bP@kitty-cmd";
  std::string reply;
  constexpr std::size_t limit = 8 * 1024 * 1024;
  for (;;) {
    auto end = reply.find("\x1b\\");
    if (end != std::string::npos) {
      reply.resize(end);
      break;
    }
    if (reply.size() > limit || !waitFor(sock.fd(), POLLIN, deadline)) return std::nullopt;
    char buf[16384];
    ssize_t n = recv(sock.fd(), buf, sizeof buf, 0);
    if (n == 0) {
      if (silenceIsSuccess && reply.empty()) return std::string("null");
      return std::nullopt;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    reply.append(buf, static_cast<std::size_t>(n));
  }
  auto start = reply.find(opening);
  if (start == std::string::npos) return std::nullopt;
  reply.erase(0, start + opening.size());

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(reply).get(root)) return std::nullopt;
  bool ok = false;
  if (root["ok"].get(ok) || !ok) return std::nullopt;
  simdjson::dom::element data;
  if (root["data"].get(data)) return std::string("null");
  return simdjson::to_string(data);
}

namespace {

// A number out of range would wrap into some other process's pid.
bool isPid(int64_t n) { return n > 0 && n <= std::numeric_limits<pid_t>::max(); }

}  // namespace

std::vector<pid_t> windowPids(const std::string& lsJson, long windowId) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(lsJson).get(root)) return {};
  // `ls` answers with its JSON as a string.
  std::string_view inner;
  simdjson::dom::parser innerParser;
  if (!root.get(inner)) {
    if (innerParser.parse(inner.data(), inner.size()).get(root)) return {};
  }
  simdjson::dom::array osWindows;
  if (root.get(osWindows)) return {};
  std::vector<pid_t> pids;
  for (auto osWindow : osWindows) {
    simdjson::dom::array tabs;
    if (osWindow["tabs"].get(tabs)) continue;
    for (auto tab : tabs) {
      simdjson::dom::array windows;
      if (tab["windows"].get(windows)) continue;
      for (auto window : windows) {
        int64_t id = 0;
        if (window["id"].get(id) || id != windowId) continue;
        int64_t pid = 0;
        if (!window["pid"].get(pid) && isPid(pid)) pids.push_back(static_cast<pid_t>(pid));
        simdjson::dom::array foreground;
        if (window["foreground_processes"].get(foreground)) continue;
        for (auto process : foreground) {
          if (!process["pid"].get(pid) && isPid(pid)) pids.push_back(static_cast<pid_t>(pid));
        }
      }
    }
  }
  return pids;
}

std::optional<Window> windowFor(const ClaudeProcess& process, const TerminalEnv& env) {
  if (!env.kittyListenOn || !env.kittyWindowId) return std::nullopt;
  char* end = nullptr;
  long id = std::strtol(env.kittyWindowId->c_str(), &end, 10);
  if (!end || *end || id <= 0) return std::nullopt;
  auto ls = command(*env.kittyListenOn, "ls", "");
  if (!ls) return std::nullopt;
  // The window's own terminal must be the process's: a descendant may run in
  // a terminal of its own (an xterm started from the window, a screen window)
  // whose keys this window never reaches.
  std::optional<std::string> tty = process.tty;
  if (!tty) tty = ProcInfo::controllingTty(process.pid);
  const std::vector<pid_t> pids = windowPids(*ls, id);
  if (!tty || pids.empty() || ProcInfo::controllingTty(pids.front()) != tty) return std::nullopt;
  // A window id outlives nothing but its window: confirm the process is in it.
  for (pid_t pid : pids) {
    if (pid == process.pid || ProcInfo::isAncestorOrSelf(pid, process.pid))
      return Window{*env.kittyListenOn, id};
  }
  return std::nullopt;
}

bool sendText(const Window& window, const std::string& text) {
  return command(window.listenOn, "send-text", matchPayload(window, ",\"data\":" + jsonString("text:" + text)), 2,
                 true)
      .has_value();
}

bool focus(const Window& window) {
  return command(window.listenOn, "focus-window", matchPayload(window), 2, true).has_value();
}

}  // namespace qs::Kitty
