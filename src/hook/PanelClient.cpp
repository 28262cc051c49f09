#include "hook/PanelClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "core/AnswerProtocol.h"
#include "platform/LocalSocket.h"

namespace qs::PanelClient {

namespace {

// Closes the descriptor when the wait ends, whichever way.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

std::string commOf(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::int32_t parentOf(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name may hold spaces and parentheses: the fields follow the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  std::int32_t ppid = 0;
  fields >> state >> ppid;
  return ppid;
}

// A descriptor that polls readable once the process ends; -1 where the kernel
// has no pidfd (the wait then checks the process every few hundred ms).
int processDescriptor(std::int32_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

enum class Read { line, pending, closed };

Read nextLine(int fd, std::string& buffer, std::string& line) {
  if (LocalSocket::takeLine(buffer, line)) return Read::line;
  const bool open = LocalSocket::readAvailable(fd, buffer, AnswerProtocol::kMaxLineBytes);
  if (LocalSocket::takeLine(buffer, line)) return Read::line;
  if (!open || buffer.size() >= AnswerProtocol::kMaxLineBytes) return Read::closed;
  return Read::pending;
}

}  // namespace

std::int32_t claudeProcess() {
  static const std::set<std::string> kShells = {"sh", "bash", "dash", "zsh", "fish", "ksh", "mksh"};
  std::int32_t parent = getppid();
  if (parent <= 1) return 0;
  if (kShells.contains(commOf(parent))) {
    std::int32_t grandparent = parentOf(parent);
    return grandparent > 1 ? grandparent : 0;
  }
  return parent;
}

Outcome ask(const std::string& socketPath, std::string_view eventJson, std::int32_t claudePid,
            std::string& hookOutput) {
  auto request = AnswerProtocol::requestLine(eventJson, claudePid);
  if (!request) return Outcome::noPanel;
  Descriptor socket(LocalSocket::connect(socketPath));
  if (socket.fd < 0) return Outcome::noPanel;
  if (!LocalSocket::writeAll(socket.fd, *request, kAcceptTimeoutMs)) return Outcome::noPanel;

  std::string buffer, line;
  bool accepted = false;
  const auto acceptBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptTimeoutMs);
  Descriptor process(claudePid > 0 ? processDescriptor(claudePid) : -1);
  for (;;) {
    Read read;
    while ((read = nextLine(socket.fd, buffer, line)) == Read::line) {
      auto message = AnswerProtocol::parsePanelLine(line);
      switch (message.kind) {
        case AnswerProtocol::PanelMessage::Kind::ack: accepted = true; break;
        case AnswerProtocol::PanelMessage::Kind::decision:
          if (!accepted) return Outcome::noPanel;
          hookOutput = std::move(message.hookOutput);
          return Outcome::decided;
        case AnswerProtocol::PanelMessage::Kind::withdraw: return accepted ? Outcome::withdrawn : Outcome::noPanel;
        case AnswerProtocol::PanelMessage::Kind::invalid: return accepted ? Outcome::withdrawn : Outcome::noPanel;
      }
    }
    if (read == Read::closed) return accepted ? Outcome::withdrawn : Outcome::noPanel;
    if (claudePid > 0 && process.fd < 0 && kill(claudePid, 0) != 0) return Outcome::withdrawn;

    int timeout = process.fd >= 0 ? -1 : 300;
    if (!accepted) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(acceptBy - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Outcome::noPanel;
      timeout = timeout < 0 ? static_cast<int>(left.count()) : std::min<int>(timeout, static_cast<int>(left.count()));
    }
    pollfd fds[2] = {{socket.fd, POLLIN, 0}, {process.fd, POLLIN, 0}};
    int ready = poll(fds, process.fd >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return accepted ? Outcome::withdrawn : Outcome::noPanel;
    if (process.fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return Outcome::withdrawn;
  }
}

}  // namespace qs::PanelClient
