#include "platform/PanelQuery.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "platform/LocalSocket.h"

namespace qs::PanelQuery {

std::vector<AnswerProtocol::Pending> pendingRequests(const std::string& socketPath, int timeoutMs) {
  const int fd = LocalSocket::connect(socketPath);
  if (fd < 0) return {};
  std::vector<AnswerProtocol::Pending> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string buffer, line;
  if (LocalSocket::writeAll(fd, AnswerProtocol::listLine(), timeoutMs)) {
    for (;;) {
      const bool open = LocalSocket::readAvailable(fd, buffer, AnswerProtocol::kMaxLineBytes);
      if (LocalSocket::takeLine(buffer, line)) {
        if (auto pending = AnswerProtocol::parsePending(line)) out = std::move(*pending);
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!open || left.count() <= 0 || buffer.size() >= AnswerProtocol::kMaxLineBytes) break;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
  }
  close(fd);
  return out;
}

}  // namespace qs::PanelQuery
