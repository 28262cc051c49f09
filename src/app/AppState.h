#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/NotificationWatcher.h"
#include "core/SessionInfo.h"
#include "core/Settings.h"
#include "core/UsageSnapshot.h"
#include "platform/AnswerRoute.h"

namespace qs {

class Desktop;
class SoundPlayer;

// The one observable state of the running panel. Main thread only. Every
// published field has a setter that stores the value and emits its change
// signal on every assignment, equal values included.
class AppState : public QObject {
  Q_OBJECT

 public:
  AppState(Settings settings, Desktop& desktop, SoundPlayer& sounds,
           ClockFunction clock = currentInstant, QObject* parent = nullptr);
  ~AppState() override;

  // Published fields.
  const std::vector<SessionInfo>& sessions() const { return sessions_; }
  const std::vector<ClaudeProcess>& orphanProcesses() const { return orphanProcesses_; }
  const std::vector<PermissionRequest>& permissionRequests() const { return permissionRequests_; }
  const std::map<std::string, Instant>& recentCompletions() const { return recentCompletions_; }
  const UsageSnapshot& usage() const { return usage_; }
  bool expanded() const { return expanded_; }
  bool pinned() const { return pinned_; }
  const std::optional<std::string>& selectedSessionId() const { return selectedSessionId_; }
  double contentHeight() const { return contentHeight_; }
  double listContentHeight() const { return listContentHeight_; }
  const std::set<std::string>& promptingSessions() const { return promptingSessions_; }
  const std::map<std::string, std::string>& promptErrors() const { return promptErrors_; }
  bool editingPrompt() const { return editingPrompt_; }
  const Settings& settings() const { return settings_; }

  void setSessions(std::vector<SessionInfo> value);
  void setOrphanProcesses(std::vector<ClaudeProcess> value);
  void setPermissionRequests(std::vector<PermissionRequest> value);
  void setRecentCompletions(std::map<std::string, Instant> value);
  void setUsage(UsageSnapshot value);
  void setExpanded(bool value);
  void setPinned(bool value);
  void setSelectedSessionId(std::optional<std::string> value);
  void setContentHeight(double value);
  void setListContentHeight(double value);
  void setPromptingSessions(std::set<std::string> value);
  void setPromptErrors(std::map<std::string, std::string> value);
  // An edit that ends with the pointer outside an unpinned open panel lets the
  // hover collapse it was holding back run: the usual delay is scheduled.
  void setEditingPrompt(bool value);

  // Operations.
  void applyScan(std::vector<SessionInfo> sessions, std::vector<ClaudeProcess> orphans,
                 std::vector<PermissionRequest> permissions);
  void hoverChanged(bool inside);
  void togglePin();
  void toggleSelection(const std::string& sessionId);
  // Raises the session's terminal, else a running terminal from the
  // settings, else the session's folder; returns at once, each fallback runs
  // when the step before reports failure, nothing once the state is gone.
  void jump(const SessionInfo& session);
  void answer(int optionNumber, const SessionInfo& session);
  void respondToPermission(const PermissionRequest& request, int optionNumber);
  // Removes the request's file and its entries in the list, answering nothing.
  void dismissPermission(const PermissionRequest& request);
  void sendPrompt(const std::string& text, const SessionInfo& session);
  // How an option click would answer: the settings and the scan first, then
  // the desktop's route to the session's terminal. Its hint is the card's.
  AnswerRoute answerRoute(const SessionInfo& session) const;
  // Whether an option click types into the session's terminal rather than raising it.
  bool canAnswerByKeystroke(const SessionInfo& session) const { return answerRoute(session).canType(); }

  Instant now() const { return clock_(); }
  Desktop& desktop() const { return desktop_; }
  // True while a collapse is scheduled.
  bool collapsePending() const;
  // The delay in seconds the pending collapse was scheduled with, if one is pending.
  std::optional<double> collapseDelay() const;

 signals:
  void sessionsChanged();
  void orphanProcessesChanged();
  void permissionRequestsChanged();
  void recentCompletionsChanged();
  void usageChanged();
  void expandedChanged();
  void pinnedChanged();
  void selectedSessionIdChanged();
  void contentHeightChanged();
  void listContentHeightChanged();
  void promptingSessionsChanged();
  void promptErrorsChanged();
  void editingPromptChanged();

 private:
  void peek();
  void scheduleCollapse(double seconds);
  void cancelCollapse();
  void collapseNow();

  std::vector<SessionInfo> sessions_;
  std::vector<ClaudeProcess> orphanProcesses_;
  std::vector<PermissionRequest> permissionRequests_;
  std::map<std::string, Instant> recentCompletions_;
  UsageSnapshot usage_ = UsageSnapshot::empty();
  bool expanded_ = false;
  bool pinned_ = false;
  std::optional<std::string> selectedSessionId_;
  double contentHeight_ = 0;
  double listContentHeight_ = 0;
  std::set<std::string> promptingSessions_;
  std::map<std::string, std::string> promptErrors_;
  bool editingPrompt_ = false;
  bool pointerInside_ = false;  // as the last hoverChanged said
  const Settings settings_;
  QPointer<QTimer> collapseWork_;

  Desktop& desktop_;
  SoundPlayer& sounds_;
  ClockFunction clock_;
};

}  // namespace qs
