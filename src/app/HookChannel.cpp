#include "app/HookChannel.h"

#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include "core/AnswerProtocol.h"
#include "core/Clock.h"
#include "core/Paths.h"
#include "platform/LocalSocket.h"

namespace qs {

namespace {

constexpr int kRequestTimeoutMs = 2000;
constexpr int kWriteTimeoutMs = 500;
// Each waiting hook holds a descriptor; a flood of them must not take them all.
constexpr std::size_t kMaxConnections = 256;

}  // namespace

HookChannel::HookChannel(QObject* parent) : QObject(parent) {}

HookChannel::~HookChannel() {
  std::vector<int> fds;
  for (const auto& [fd, c] : connections_) fds.push_back(fd);
  for (int fd : fds) {
    connections_.at(fd).notifier.reset();
    close(fd);
  }
  connections_.clear();
  listenNotifier_.reset();
  if (listenFd_ >= 0) close(listenFd_);
}

bool HookChannel::listen(const std::string& path, std::string& error) {
  if (listenFd_ >= 0) return true;
  listenFd_ = LocalSocket::listen(path, error);
  if (listenFd_ < 0) return false;
  listenNotifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
  connect(listenNotifier_.get(), &QSocketNotifier::activated, this, [this] { acceptAll(); });
  return true;
}

void HookChannel::setHandlers(Arrived arrived, Closed closed) {
  arrived_ = std::move(arrived);
  closed_ = std::move(closed);
}

void HookChannel::acceptAll() {
  for (;;) {
    int fd = LocalSocket::accept(listenFd_);
    if (fd < 0) return;
    if (connections_.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    Connection& c = connections_[fd];
    c.fd = fd;
    c.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(c.notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, fd, timer] {
      timer->deleteLater();
      auto it = connections_.find(fd);
      if (it != connections_.end() && it->second.id.empty()) drop(fd);
    });
    timer->start(kRequestTimeoutMs);
    c.deadline = timer;
  }
}

void HookChannel::readFrom(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  Connection& c = it->second;
  const bool open = LocalSocket::readAvailable(fd, c.buffer, AnswerProtocol::kMaxLineBytes);
  if (c.id.empty()) {
    std::string line;
    if (LocalSocket::takeLine(c.buffer, line)) {
      if (AnswerProtocol::isListRequest(line)) {
        std::vector<AnswerProtocol::Pending> pending;
        for (const auto& [id, other] : byId_) {
          const Connection& w = connections_.at(other);
          pending.push_back({id, w.sessionId, w.tool, w.receivedAt});
        }
        LocalSocket::writeAll(fd, AnswerProtocol::pendingLine(pending), kWriteTimeoutMs);
        return drop(fd);
      }
      auto wire = AnswerProtocol::parseRequest(line);
      auto request = wire ? HookRequest::parse(wire->event, Paths::homeDirectory()) : std::nullopt;
      if (!request || !LocalSocket::writeAll(fd, AnswerProtocol::ackLine(), kWriteTimeoutMs)) return drop(fd);
      c.id = "hook-" + std::to_string(nextId_++);
      c.sessionId = request->sessionId;
      c.tool = request->toolName;
      c.receivedAt = currentInstant();
      c.buffer.clear();
      if (c.deadline) c.deadline->stop();
      byId_[c.id] = fd;
      const std::string id = c.id;
      if (arrived_) arrived_(id, *request, wire->claudePid);
      return;
    }
    if (!open || c.buffer.size() >= AnswerProtocol::kMaxLineBytes) drop(fd);
    return;
  }
  // The hook says nothing more after its request: anything else is noise.
  c.buffer.clear();
  if (!open) drop(fd);
}

void HookChannel::drop(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  const std::string id = it->second.id;
  // The notifier may be the caller: let it go once this slot returns.
  it->second.notifier->setEnabled(false);
  it->second.notifier.release()->deleteLater();
  if (it->second.deadline) it->second.deadline->deleteLater();
  close(fd);
  connections_.erase(it);
  if (!id.empty()) {
    byId_.erase(id);
    if (closed_) closed_(id);
  }
}

bool HookChannel::decide(const std::string& id, const std::string& decision) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  const int fd = it->second;
  const bool sent = LocalSocket::writeAll(fd, AnswerProtocol::decisionLine(decision), kWriteTimeoutMs);
  drop(fd);
  return sent;
}

void HookChannel::withdraw(const std::string& id) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return;
  const int fd = it->second;
  LocalSocket::writeAll(fd, AnswerProtocol::withdrawLine(), kWriteTimeoutMs);
  drop(fd);
}

bool HookChannel::waiting(const std::string& id) const { return byId_.contains(id); }

}  // namespace qs
