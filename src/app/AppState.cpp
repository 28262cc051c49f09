#include "app/AppState.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/HookChannel.h"
#include "core/HookDecision.h"
#include "core/Text.h"
#include "core/TranscriptParser.h"
#include "platform/Desktop.h"
#include "platform/SoundPlayer.h"

namespace qs {

namespace {

constexpr float kCueVolume = 0.35f;
constexpr double kCompletionLifetime = 600;
constexpr double kHoverCollapseDelay = 0.35;
constexpr double kPeekCollapseDelay = 5.0;
constexpr const char* kActiveInTerminal = "Session is active in the terminal — prompt it there";
// How long a decision may wait for the transcript to confirm it before the
// card says that Claude Code did not take it.
constexpr int kConfirmationMs = 5000;
// A settled card stays this long once the pointer is outside the panel.
constexpr double kSettledLinger = 1.5;
constexpr int kHookGoneGraceMs = 600;
constexpr const char* kDenyMessage = "Denied from Quillstone";
constexpr const char* kKeepPlanningMessage = "Keep planning: the plan is not approved yet.";

// "Bash(rm -rf build)", as the session rows draw a tool call.
std::string toolLabel(const HookRequest& request) {
  simdjson::dom::parser parser;
  simdjson::dom::object input;
  if (parser.parse(request.toolInput).get_object().get(input)) return request.toolName;
  const std::string argument = TranscriptParser::primaryArgument(request.toolName, input);
  return argument.empty() ? request.toolName : request.toolName + "(" + argument + ")";
}

}  // namespace

AppState::AppState(Settings settings, Desktop& desktop, SoundPlayer& sounds, ClockFunction clock,
                   QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      desktop_(desktop),
      sounds_(sounds),
      clock_(clock ? std::move(clock) : ClockFunction(currentInstant)) {}

AppState::~AppState() = default;

// Setters: store, then announce. Every assignment announces, equal values included,
// so observers may re-read after each one.
void AppState::setSessions(std::vector<SessionInfo> value) {
  scannedSessions_ = value;
  publishSessions(std::move(value));
}
void AppState::publishSessions(std::vector<SessionInfo> value) {
  sessions_ = std::move(value);
  emit sessionsChanged();
}
void AppState::setOrphanProcesses(std::vector<ClaudeProcess> value) {
  orphanProcesses_ = std::move(value);
  emit orphanProcessesChanged();
}
void AppState::setPermissionRequests(std::vector<PermissionRequest> value) {
  inboxRequests_.clear();
  for (const auto& r : value)
    if (!r.viaHook()) inboxRequests_.push_back(r);
  publishRequests(std::move(value));
}
void AppState::publishRequests(std::vector<PermissionRequest> value) {
  permissionRequests_ = std::move(value);
  emit permissionRequestsChanged();
}
void AppState::setRecentCompletions(std::map<std::string, Instant> value) {
  recentCompletions_ = std::move(value);
  emit recentCompletionsChanged();
}
void AppState::setUsage(UsageSnapshot value) {
  usage_ = std::move(value);
  emit usageChanged();
}
void AppState::setExpanded(bool value) {
  expanded_ = value;
  emit expandedChanged();
}
void AppState::setPinned(bool value) {
  pinned_ = value;
  emit pinnedChanged();
}
void AppState::setSelectedSessionId(std::optional<std::string> value) {
  selectedSessionId_ = std::move(value);
  emit selectedSessionIdChanged();
}
void AppState::setContentHeight(double value) {
  contentHeight_ = value;
  emit contentHeightChanged();
}
void AppState::setListContentHeight(double value) {
  listContentHeight_ = value;
  emit listContentHeightChanged();
}
void AppState::setPromptingSessions(std::set<std::string> value) {
  promptingSessions_ = std::move(value);
  emit promptingSessionsChanged();
}
void AppState::setPromptErrors(std::map<std::string, std::string> value) {
  promptErrors_ = std::move(value);
  emit promptErrorsChanged();
}
void AppState::setEditingPrompt(bool value) {
  const bool ended = editingPrompt_ && !value;
  editingPrompt_ = value;
  emit editingPromptChanged();
  if (ended && expanded_ && !pointerInside_ && !pinned_) scheduleCollapse(kHoverCollapseDelay);
}

void AppState::applyScan(std::vector<SessionInfo> scanned, std::vector<ClaudeProcess> orphans,
                         std::vector<PermissionRequest> incoming) {
  const Instant now = clock_();
  inboxRequests_ = NotificationWatcher::keepRicher(inboxRequests_, std::move(incoming));
  scannedSessions_ = std::move(scanned);
  settleFromTranscripts();
  std::vector<SessionInfo> sessions = withHookWaiting(scannedSessions_);
  std::vector<PermissionRequest> permissions = mergedRequests();
  const bool sounds = settings_.soundsEnabled;

  std::unordered_map<std::string_view, const SessionInfo*> previous;
  previous.reserve(sessions_.size());
  for (const auto& s : sessions_) previous.emplace(s.id, &s);

  auto completions = recentCompletions_;
  bool event = false;
  for (const auto& s : sessions) {
    // A turn that ended in an API error finished nothing: no sound, no card,
    // and an earlier completion of the session is no longer news.
    if (s.stoppedWithError()) completions.erase(s.sessionId);
    auto it = previous.find(s.id);
    if (it == previous.end()) continue;
    const SessionInfo& o = *it->second;
    if (o.status == SessionStatus::working && s.status == SessionStatus::done && !s.stoppedWithError()) {
      completions[s.sessionId] = now;
      if (sounds) sounds_.play("Glass", kCueVolume);
      event = true;
    }
    if (!o.ask && s.ask) {
      if (sounds) sounds_.play("Ping", kCueVolume);
      event = true;
    }
    if (!o.plan && s.plan) {
      if (sounds) sounds_.play("Ping", kCueVolume);
      event = true;
    }
  }

  std::unordered_set<std::string_view> knownRequests;
  for (const auto& r : permissionRequests_) knownRequests.insert(r.id);
  for (const auto& r : permissions) {
    if (!knownRequests.contains(r.id)) {
      if (sounds) sounds_.play("Submarine", kCueVolume);
      event = true;
      break;
    }
  }

  std::erase_if(completions, [now](const auto& entry) { return now - entry.second >= kCompletionLifetime; });

  setRecentCompletions(std::move(completions));
  publishSessions(std::move(sessions));
  setOrphanProcesses(std::move(orphans));
  publishRequests(std::move(permissions));

  if (event) peek();
}

void AppState::setHookChannel(HookChannel* channel) {
  hookChannel_ = channel;
  if (!channel) return;
  QPointer<AppState> self(this);
  channel->setHandlers(
      [self](const std::string& id, const HookRequest& request, std::int32_t pid) {
        if (self) self->hookArrived(id, request, pid);
      },
      [self](const std::string& id) {
        if (self) self->hookClosed(id);
      });
}

AppState::LiveRequest* AppState::live(const std::string& id) {
  for (auto& r : hookRequests_)
    if (r.request.id == id) return &r;
  return nullptr;
}

void AppState::hookArrived(const std::string& id, const HookRequest& hook, std::int32_t claudePid) {
  LiveRequest entry;
  entry.request.id = id;
  entry.request.sessionId = hook.sessionId;
  entry.request.message = hook.isQuestion() ? "Claude asks"
                          : hook.isPlan()   ? "Plan ready for review"
                                            : "Claude needs your permission to use " + hook.toolName;
  entry.request.receivedAt = clock_();
  entry.request.tool = toolLabel(hook);
  entry.request.hook = hook;
  entry.request.claudePid = claudePid;
  if (const SessionInfo* s = sessionOf(entry.request))
    for (const ToolCall& call : s->toolCalls)
      if (call.settled()) entry.settledBefore.push_back(call.id);
  hookRequests_.push_back(std::move(entry));
  if (settings_.soundsEnabled) sounds_.play("Submarine", kCueVolume);
  publishHookChange();
  peek();
}

void AppState::hookClosed(const std::string& id) {
  LiveRequest* r = live(id);
  // After a decision the hook leaves at once; the transcript says the rest.
  if (!r || !r->request.answerable()) return;
  // Claude Code ends the hook when the dialog is answered with Escape: give the
  // transcript a moment to say how it was settled before saying less.
  QPointer<AppState> self(this);
  QTimer::singleShot(kHookGoneGraceMs, this, [self, id] {
    if (!self) return;
    LiveRequest* gone = self->live(id);
    if (!gone || !gone->request.answerable()) return;
    const SessionInfo* s = self->sessionOf(gone->request);
    self->settle(*gone, s && s->process ? "No longer waiting" : "The session ended");
    self->publishHookChange();
  });
}

const SessionInfo* AppState::sessionOf(const PermissionRequest& request) const {
  const SessionInfo* found = nullptr;
  for (const auto& s : scannedSessions_) {
    if (s.sessionId != request.sessionId) continue;
    if (request.hook && s.id == request.hook->transcriptPath) return &s;
    if (!found) found = &s;
  }
  return found;
}

std::vector<SessionInfo> AppState::withHookWaiting(std::vector<SessionInfo> sessions) const {
  for (auto& s : sessions)
    for (const auto& r : hookRequests_)
      if (!r.request.outcome && r.request.sessionId == s.sessionId) s.status = SessionStatus::waiting;
  return sessions;
}

std::vector<PermissionRequest> AppState::mergedRequests() const {
  std::vector<PermissionRequest> out;
  for (const auto& r : hookRequests_) out.push_back(r.request);
  // The hook's request is the richer one: a Notification's inbox file of the
  // same session adds nothing while it waits.
  for (const auto& r : inboxRequests_) {
    bool shadowed = false;
    for (const auto& h : hookRequests_)
      shadowed = shadowed || (h.request.hook && !h.request.outcome && h.request.sessionId == r.sessionId);
    if (!shadowed) out.push_back(r);
  }
  // Oldest first, so a card never moves when a newer one comes.
  std::stable_sort(out.begin(), out.end(),
                   [](const PermissionRequest& a, const PermissionRequest& b) { return a.receivedAt < b.receivedAt; });
  return out;
}

void AppState::publishHookChange() {
  publishSessions(withHookWaiting(scannedSessions_));
  publishRequests(mergedRequests());
}

void AppState::settleFromTranscripts() {
  for (auto& r : hookRequests_) {
    if (r.request.outcome || !r.request.hook) continue;
    const SessionInfo* s = sessionOf(r.request);
    if (!s) continue;
    const ToolCall* call = callFor(s->toolCalls, *r.request.hook, r.boundCall, r.settledBefore);
    if (!call) continue;
    if (!r.boundCall) r.boundCall = call->id;
    if (!call->settled()) continue;
    if (r.request.awaitingConfirmation) {
      // A refusal and a run both close the call: only the expected one confirms.
      const bool refused = call->state == ToolCall::State::failed;
      const bool expectedRefusal = r.expectedState == ToolCall::State::failed;
      settle(r, refused == expectedRefusal ? r.expected : "Answered in the terminal");
    } else if (r.request.notTaken) {
      settle(r, "Answered in the terminal");
    } else {
      if (hookChannel_) hookChannel_->withdraw(r.request.id);
      settle(r, "Answered in the terminal");
    }
  }
  // A Notification's inbox file of a settled session speaks of the same dialog.
  for (const auto& r : hookRequests_) {
    if (!r.request.outcome) continue;
    std::erase_if(inboxRequests_, [&](const PermissionRequest& inbox) {
      if (inbox.sessionId != r.request.sessionId || inbox.receivedAt > r.settledAt) return false;
      desktop_.dismissPermission(inbox);
      return true;
    });
  }
}

void AppState::settle(LiveRequest& r, std::string outcome) {
  r.request.outcome = std::move(outcome);
  r.request.awaitingConfirmation = false;
  r.request.notTaken = false;
  r.settledAt = clock_();
  scheduleSettledSweep();
}

void AppState::scheduleSettledSweep() {
  if (sweepWork_) return;
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setInterval(static_cast<int>(kSettledLinger * 1000) + 50);
  connect(timer, &QTimer::timeout, this, [this, timer] {
    if (sweepWork_ == timer) sweepWork_ = nullptr;
    timer->deleteLater();
    dropSettled(false);
  });
  sweepWork_ = timer;
  timer->start();
}

void AppState::dropSettled(bool all) {
  // While the pointer is in the panel nothing it might click moves.
  if (pointerInside_ && !all) {
    scheduleSettledSweep();
    return;
  }
  const Instant now = clock_();
  const std::size_t before = hookRequests_.size();
  std::erase_if(hookRequests_, [&](const LiveRequest& r) {
    return r.request.outcome && (all || now - r.settledAt >= kSettledLinger);
  });
  bool left = false;
  for (const auto& r : hookRequests_) left = left || r.request.outcome.has_value();
  if (left) scheduleSettledSweep();
  if (hookRequests_.size() != before) publishHookChange();
}

void AppState::sendDecision(const PermissionRequest& request, const std::string& decision, std::string expected,
                            ToolCall::State expectedState) {
  LiveRequest* r = live(request.id);
  if (!r || !r->request.answerable()) return;
  // Waiting for confirmation before the hook leaves: its going is expected then.
  r->request.awaitingConfirmation = true;
  r->expected = std::move(expected);
  r->expectedState = expectedState;
  const bool sent = hookChannel_ && hookChannel_->decide(request.id, decision);
  r = live(request.id);
  if (!r) return;
  if (!sent) {
    r->request.awaitingConfirmation = false;
    settle(*r, "No longer waiting");
    publishHookChange();
    return;
  }
  publishHookChange();
  QPointer<AppState> self(this);
  const std::string id = request.id;
  QTimer::singleShot(kConfirmationMs, this, [self, id] {
    if (!self) return;
    LiveRequest* waiting = self->live(id);
    if (!waiting || !waiting->request.awaitingConfirmation) return;
    waiting->request.awaitingConfirmation = false;
    waiting->request.notTaken = true;
    self->publishHookChange();
  });
}

void AppState::respond(const PermissionRequest& target, Verdict verdict, std::size_t suggestion,
                       const std::string& message) {
  const PermissionRequest request = target;  // the list it came from changes below
  if (!request.answerable()) return;
  if (request.viaHook()) {
    const HookRequest& hook = *request.hook;
    switch (verdict) {
      case Verdict::allow:
        return sendDecision(request, HookDecision::allow(hook), hook.isPlan() ? "Plan approved" : "Allowed",
                            ToolCall::State::started);
      case Verdict::always:
        if (suggestion >= hook.suggestions.size()) return;
        return sendDecision(request, HookDecision::allowAlways(hook, hook.suggestions[suggestion]),
                            "Allowed: " + hook.suggestions[suggestion].title, ToolCall::State::started);
      case Verdict::deny: {
        const std::string text =
            !message.empty() ? message : (hook.isPlan() ? kKeepPlanningMessage : kDenyMessage);
        return sendDecision(request, HookDecision::deny(text), hook.isPlan() ? "Planning goes on" : "Denied",
                            ToolCall::State::failed);
      }
    }
    return;
  }
  // The inbox cannot say which option means what in this version of the
  // dialog: "no" is Escape, never a digit, and "always" is not offered.
  if (verdict == Verdict::always) return;
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const SessionInfo& s) { return s.sessionId == request.sessionId; });
  if (it == sessions_.end()) {
    // Nothing to type into; the card still keeps its place, so the other cards stay where they are.
    desktop_.dismissPermission(request);
    std::erase_if(inboxRequests_, [&](const PermissionRequest& r) { return r.id == request.id; });
    LiveRequest kept;
    kept.request = request;
    hookRequests_.push_back(std::move(kept));
    settle(hookRequests_.back(), "Not typed: answer in the terminal");
    publishRequests(mergedRequests());
    return;
  }
  const SessionInfo session = *it;
  desktop_.dismissPermission(request);
  std::erase_if(inboxRequests_, [&](const PermissionRequest& r) { return r.id == request.id; });
  // The card stays where it was, saying what was typed, until the pointer
  // leaves; in one change, so that no other card moves meanwhile.
  LiveRequest typed;
  typed.request = request;
  hookRequests_.push_back(std::move(typed));
  settle(hookRequests_.back(), verdict == Verdict::allow ? "Allow typed into the terminal" : "Escape pressed in the terminal");
  publishRequests(mergedRequests());
  QPointer<AppState> self(this);
  const std::string id = request.id;
  // An answer that never arrived is said to be so, and the terminal is raised.
  auto undelivered = [self, id, session] {
    if (!self) return;
    if (LiveRequest* r = self->live(id)) {
      r->request.outcome = "Not typed: answer in the terminal";
      self->publishRequests(self->mergedRequests());
    }
    self->jump(session);
  };
  if (verdict == Verdict::allow) {
    if (canAnswerByKeystroke(session) && desktop_.typeAnswer(1, session, undelivered)) return;
  } else if (canAnswerByKeystroke(session) && desktop_.pressEscape(session, undelivered)) {
    return;
  }
  undelivered();
}

void AppState::answerQuestion(const PermissionRequest& target, const std::map<std::string, std::string>& answers) {
  const PermissionRequest request = target;
  if (!request.viaHook() || !request.hook->isQuestion() || !request.answerable()) return;
  std::string summary;
  for (const auto& q : request.hook->questions) {
    auto it = answers.find(q.question);
    if (it == answers.end() || it->second.empty()) return;
    if (!summary.empty()) summary += "; ";
    summary += it->second;
  }
  sendDecision(request, HookDecision::answer(*request.hook, answers), "Answered: " + summary,
               ToolCall::State::succeeded);
}

void AppState::peek() {
  if (expanded_) return;
  setExpanded(true);
  cancelCollapse();
  scheduleCollapse(kPeekCollapseDelay);
}

void AppState::hoverChanged(bool inside) {
  const bool left = pointerInside_ && !inside;
  pointerInside_ = inside;
  if (left) dropSettled(true);
  cancelCollapse();
  if (inside) {
    setExpanded(true);
    return;
  }
  if (pinned_ || editingPrompt_) return;
  scheduleCollapse(kHoverCollapseDelay);
}

void AppState::togglePin() {
  setPinned(!pinned_);
  if (pinned_) setExpanded(true);
}

void AppState::toggleSelection(const std::string& sessionId) {
  if (selectedSessionId_ == sessionId) setSelectedSessionId(std::nullopt);
  else setSelectedSessionId(sessionId);
}

void AppState::jump(const SessionInfo& target) {
  // A copy: observers of the change below may replace what `target` refers to.
  const SessionInfo session = target;
  auto completions = recentCompletions_;
  completions.erase(session.sessionId);
  setRecentCompletions(std::move(completions));

  // Only the session's own terminal is raised: another window (any terminal,
  // the file manager) might show another session, so a miss is said instead.
  QPointer<AppState> self(this);
  const std::string name = session.title.empty() ? session.projectName : session.title;
  desktop_.jumpToTerminal(session, [self, name](bool arrived) {
    if (arrived || !self) return;
    emit self->notice("The terminal of “" + name + "” was not found: it was closed, or runs elsewhere");
  });
}

AnswerRoute AppState::answerRoute(const SessionInfo& session) const {
  if (auto decided = AnswerRoute::beforeAsking(session, settings_.keystrokeAnswers)) return *decided;
  return desktop_.answerRoute(session);
}

void AppState::answer(int optionNumber, const SessionInfo& session) {
  // Where no route can type (no process, no terminal, no way in, a window that
  // may show another session), the user answers in the terminal we raise;
  // there is no trust prompt to show on this platform.
  if (canAnswerByKeystroke(session)) {
    QPointer<AppState> self(this);
    auto lateFailure = [self, session] {
      if (self) self->jump(session);
    };
    if (desktop_.typeAnswer(optionNumber, session, lateFailure)) return;
  }
  jump(session);
}

void AppState::dismissPermission(const PermissionRequest& target) {
  const PermissionRequest request = target;
  if (request.viaHook()) {
    // The hook lets go and prints nothing: the dialog stays in the terminal.
    if (hookChannel_) hookChannel_->withdraw(request.id);
    std::erase_if(hookRequests_, [&](const LiveRequest& r) { return r.request.id == request.id; });
    publishHookChange();
    return;
  }
  desktop_.dismissPermission(request);
  std::erase_if(inboxRequests_, [&](const PermissionRequest& r) { return r.id == request.id; });
  publishRequests(mergedRequests());
}

void AppState::respondToPermission(const PermissionRequest& request, int optionNumber) {
  if (optionNumber == 1) respond(request, Verdict::allow);
  else if (optionNumber == 2) respond(request, Verdict::always, 0);
  else if (optionNumber == 3) respond(request, Verdict::deny);
}

void AppState::sendPrompt(const std::string& text, const SessionInfo& target) {
  const SessionInfo session = target;  // observers may replace the caller's copy
  const std::string prompt = Text::trimmed(text);
  if (prompt.empty()) return;
  if (promptingSessions_.contains(session.id)) return;
  if (session.process) {
    auto errors = promptErrors_;
    errors[session.id] = kActiveInTerminal;
    setPromptErrors(std::move(errors));
    return;
  }

  const std::string id = session.id;
  auto running = promptingSessions_;
  running.insert(id);
  setPromptingSessions(std::move(running));
  auto errors = promptErrors_;
  errors.erase(id);
  setPromptErrors(std::move(errors));

  QPointer<AppState> self(this);
  desktop_.runPrompt(prompt, session, settings_, [self, id](std::optional<std::string> error) {
    if (!self) return;
    auto stillRunning = self->promptingSessions_;
    stillRunning.erase(id);
    self->setPromptingSessions(std::move(stillRunning));
    auto newErrors = self->promptErrors_;
    if (error) newErrors[id] = *error;
    else newErrors.erase(id);
    self->setPromptErrors(std::move(newErrors));
  });
}

bool AppState::collapsePending() const { return collapseWork_ && collapseWork_->isActive(); }

std::optional<double> AppState::collapseDelay() const {
  if (!collapsePending()) return std::nullopt;
  return collapseWork_->interval() / 1000.0;
}

void AppState::scheduleCollapse(double seconds) {
  cancelCollapse();
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(static_cast<int>(seconds * 1000));
  connect(timer, &QTimer::timeout, this, [this, timer] {
    if (collapseWork_ == timer) collapseWork_ = nullptr;
    timer->deleteLater();
    collapseNow();
  });
  collapseWork_ = timer;
  timer->start();
}

void AppState::cancelCollapse() {
  if (!collapseWork_) return;
  collapseWork_->stop();
  collapseWork_->deleteLater();
  collapseWork_ = nullptr;
}

void AppState::collapseNow() {
  if (pinned_ || editingPrompt_) return;
  setExpanded(false);
  setSelectedSessionId(std::nullopt);
}

}  // namespace qs
