#include "app/AppState.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/Text.h"
#include "platform/Desktop.h"
#include "platform/SoundPlayer.h"

namespace qs {

namespace {

constexpr float kCueVolume = 0.35f;
constexpr double kCompletionLifetime = 600;
constexpr double kHoverCollapseDelay = 0.35;
constexpr double kPeekCollapseDelay = 5.0;
constexpr const char* kActiveInTerminal = "Session is active in the terminal — prompt it there";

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
  sessions_ = std::move(value);
  emit sessionsChanged();
}
void AppState::setOrphanProcesses(std::vector<ClaudeProcess> value) {
  orphanProcesses_ = std::move(value);
  emit orphanProcessesChanged();
}
void AppState::setPermissionRequests(std::vector<PermissionRequest> value) {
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

void AppState::applyScan(std::vector<SessionInfo> sessions, std::vector<ClaudeProcess> orphans,
                         std::vector<PermissionRequest> incoming) {
  const Instant now = clock_();
  std::vector<PermissionRequest> permissions = NotificationWatcher::keepRicher(permissionRequests_, std::move(incoming));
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
  setSessions(std::move(sessions));
  setOrphanProcesses(std::move(orphans));
  setPermissionRequests(std::move(permissions));

  if (event) peek();
}

void AppState::peek() {
  if (expanded_) return;
  setExpanded(true);
  cancelCollapse();
  scheduleCollapse(kPeekCollapseDelay);
}

void AppState::hoverChanged(bool inside) {
  pointerInside_ = inside;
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

  // Each step is tried once the one before has failed; the state may be gone
  // by then, and the settings of that moment apply.
  QPointer<AppState> self(this);
  desktop_.jumpToTerminal(session, [self, cwd = session.cwd](bool arrived) {
    if (arrived || !self) return;
    self->desktop_.activateRunningTerminal(self->settings_.terminalBundleIds, [self, cwd](bool activated) {
      if (activated || !self || !cwd) return;
      self->desktop_.showFolder(*cwd);
    });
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

void AppState::dismissPermission(const PermissionRequest& request) {
  desktop_.dismissPermission(request);
  auto requests = permissionRequests_;
  std::erase_if(requests, [&](const PermissionRequest& r) { return r.id == request.id; });
  setPermissionRequests(std::move(requests));
}

void AppState::respondToPermission(const PermissionRequest& request, int optionNumber) {
  // Copy first: the caller may hand us an element of the list we are about to change.
  const PermissionRequest req = request;
  dismissPermission(req);
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const SessionInfo& s) { return s.sessionId == req.sessionId; });
  if (it == sessions_.end()) return;
  const SessionInfo session = *it;
  answer(optionNumber, session);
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
