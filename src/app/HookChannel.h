#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/HookRequest.h"

class QSocketNotifier;
class QTimer;

namespace qs {

// The panel's end of the answer socket. Each connection carries one
// PermissionRequest that a `quillstone-hook` holds open while Claude Code's
// dialog shows; it lives exactly as long as that hook waits. A connection
// that asks for the list of waiting requests (a one-shot report) gets it and
// is closed. A connection
// that sends no valid request within two seconds, sends more than a line's
// limit, or comes from another user is closed without a word. Main thread only;
// destroying the channel closes every connection, so every waiting hook
// prints nothing and the terminal's dialog stays.
class HookChannel : public QObject {
  Q_OBJECT

 public:
  using Arrived = std::function<void(const std::string& id, const HookRequest& request, std::int32_t claudePid)>;
  using Closed = std::function<void(const std::string& id)>;

  explicit HookChannel(QObject* parent = nullptr);
  ~HookChannel() override;

  // Listens at `path` (LocalSocket::listen); false with `error` when it cannot.
  bool listen(const std::string& path, std::string& error);
  bool listening() const { return listenFd_ >= 0; }
  // Called for each accepted request, and when a request's hook has gone
  // (it printed a decision, was withdrawn, or ended).
  void setHandlers(Arrived arrived, Closed closed);

  // Hands the decision (a HookDecision object) to the request's hook. False
  // when the request is unknown or its hook is gone; nothing is sent then.
  bool decide(const std::string& id, const std::string& decision);
  // Tells the hook to print nothing and closes its connection.
  void withdraw(const std::string& id);
  // Whether the request's hook still waits.
  bool waiting(const std::string& id) const;

 private:
  struct Connection {
    int fd = -1;
    std::string buffer;
    std::string id;  // set once the request arrived
    std::string sessionId, tool;
    double receivedAt = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    QPointer<QTimer> deadline;
  };

  void acceptAll();
  void readFrom(int fd);
  void drop(int fd);

  int listenFd_ = -1;
  std::unique_ptr<QSocketNotifier> listenNotifier_;
  std::map<int, Connection> connections_;  // by descriptor
  std::map<std::string, int> byId_;
  std::uint64_t nextId_ = 1;
  Arrived arrived_;
  Closed closed_;
};

}  // namespace qs
