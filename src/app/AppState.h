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
class HookChannel;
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
  // Raises the session's own terminal (its tab or pane too) without waiting;
  // when the desktop reports it not found, `notice` says so. Never another
  // window. Nothing happens once the state is gone.
  void jump(const SessionInfo& session);
  void answer(int optionNumber, const SessionInfo& session);
  // Option 1 allows, 2 allows always (the request's first suggestion), 3 denies.
  void respondToPermission(const PermissionRequest& request, int optionNumber);

  // The answer socket: hook requests arrive and leave through it, and
  // decisions go out on it. Without one every request is an inbox request.
  void setHookChannel(HookChannel* channel);
  // Answers a permission request. Through its hook: `allow` runs the tool,
  // `always` runs it and grants the request's suggestion number `suggestion`
  // (and nothing else), `deny` refuses it with `message` (a default when
  // empty); a plan's allow approves it and its deny keeps planning. The card
  // then waits for the transcript to confirm. Through the inbox (typing):
  // allow types 1, deny presses Escape, always does nothing. A request that
  // is no longer answerable is left alone.
  enum class Verdict { allow, always, deny };
  void respond(const PermissionRequest& request, Verdict verdict, std::size_t suggestion = 0,
               const std::string& message = {});
  // Answers an AskUserQuestion request through its hook: each question's
  // text to the chosen label (labels joined with ", ", or the user's text).
  // Nothing happens unless every question of the call has an answer.
  void answerQuestion(const PermissionRequest& request, const std::map<std::string, std::string>& answers);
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
  // A message for the user about something that did not happen.
  void notice(const std::string& text);

 private:
  struct LiveRequest {
    PermissionRequest request;
    std::optional<std::string> boundCall;  // the tool_use id it asks about, once seen
    std::vector<std::string> settledBefore;  // calls of its session settled when it arrived
    std::string expected;                  // the outcome a confirmation shows
    ToolCall::State expectedState = ToolCall::State::started;
    Instant settledAt = 0;
  };
  void hookArrived(const std::string& id, const HookRequest& request, std::int32_t claudePid);
  void hookClosed(const std::string& id);
  LiveRequest* live(const std::string& id);
  const SessionInfo* sessionOf(const PermissionRequest& request) const;
  void sendDecision(const PermissionRequest& request, const std::string& decision, std::string expected,
                    ToolCall::State expectedState);
  void settleFromTranscripts();
  void settle(LiveRequest& request, std::string outcome);
  void dropSettled(bool all);
  void scheduleSettledSweep();
  std::vector<SessionInfo> withHookWaiting(std::vector<SessionInfo> sessions) const;
  std::vector<PermissionRequest> mergedRequests() const;
  void publishHookChange();
  void publishRequests(std::vector<PermissionRequest> value);
  void publishSessions(std::vector<SessionInfo> value);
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
  std::vector<SessionInfo> scannedSessions_;     // as the last scan found them
  std::vector<PermissionRequest> inboxRequests_;  // as the inbox holds them
  // Requests of the hook channel, oldest first, and answered inbox requests
  // kept in place (settled) until the pointer leaves.
  std::vector<LiveRequest> hookRequests_;
  HookChannel* hookChannel_ = nullptr;
  QPointer<QTimer> sweepWork_;
  const Settings settings_;
  QPointer<QTimer> collapseWork_;

  Desktop& desktop_;
  SoundPlayer& sounds_;
  ClockFunction clock_;
};

}  // namespace qs
