#pragma once

#include <QObject>

#include <map>
#include <set>
#include <string>

#include "core/SessionInfo.h"
#include "platform/Notifier.h"

namespace qs {

class AppState;

// Tells the desktop about the events that also play the sound cues: a
// permission request, a new question, a finished session (and one that
// stopped with an error, which plays none). One notification
// per session at a time (a newer event replaces it), each event once; the
// `notifications` setting says whether only while the panel is collapsed,
// always, or never. A notification is withdrawn once its matter is settled
// in the panel, in the terminal or by time; its actions answer exactly as
// the panel's cards do. Main thread only; lives no longer than the state.
class DesktopNotifications : public QObject {
  Q_OBJECT

 public:
  DesktopNotifications(AppState& state, Notifier& notifier, QObject* parent = nullptr);
  ~DesktopNotifications() override;

  // The session ids with a notification shown or on its way, for tests.
  std::set<std::string> shownSessions() const;

 private:
  enum class Kind { permission, question, finished };
  struct Entry {
    Kind kind = Kind::finished;
    std::string sessionId;
    Notifier::Handle handle = 0;  // 0 until the server has answered
    std::string requestId;        // for a permission request
    bool error = false;           // a session that stopped with an error
    int generation = 0;           // tells a late reply from the current one
    bool withdrawn = false;       // closed while the reply was still out
  };
  struct Previous {
    SessionStatus status = SessionStatus::idle;
    bool asking = false;
  };

  void sessionsChanged();
  void permissionsChanged();
  void completionsChanged();
  bool allowed() const;
  void post(const std::string& key, const std::string& sessionId, Kind kind, Notification notification,
            const std::string& requestId = {});
  void withdraw(const std::string& key);
  void actionInvoked(Notifier::Handle handle, const std::string& action);
  void closed(Notifier::Handle handle);
  const SessionInfo* session(const std::string& sessionId) const;

  AppState& state_;
  Notifier& notifier_;
  // By session id; a permission request's by "request:" and its id, so that
  // every request has a notification of its own.
  std::map<std::string, Entry> entries_;
  std::map<std::string, Previous> previous_;  // by transcript path
  bool seenSessions_ = false;
  std::set<std::string> knownRequests_;
  int generation_ = 0;
};

}  // namespace qs
