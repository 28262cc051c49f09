#include "app/DesktopNotifications.h"

#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/AppState.h"

namespace qs {

namespace {

// A permission request turns stale in the inbox after this long.
constexpr int kPermissionExpiryMs = 90 * 1000;
constexpr std::size_t kMaxOptionActions = 3;

std::string requestKey(const std::string& id) { return "request:" + id; }

}  // namespace

DesktopNotifications::DesktopNotifications(AppState& state, Notifier& notifier, QObject* parent)
    : QObject(parent), state_(state), notifier_(notifier) {
  connect(&state_, &AppState::sessionsChanged, this, &DesktopNotifications::sessionsChanged);
  connect(&state_, &AppState::permissionRequestsChanged, this, &DesktopNotifications::permissionsChanged);
  connect(&state_, &AppState::recentCompletionsChanged, this, &DesktopNotifications::completionsChanged);
  QPointer<DesktopNotifications> self(this);
  notifier_.onAction = [self](Notifier::Handle handle, const std::string& action) {
    if (self) self->actionInvoked(handle, action);
  };
  notifier_.onClosed = [self](Notifier::Handle handle) {
    if (self) self->closed(handle);
  };
}

DesktopNotifications::~DesktopNotifications() {
  notifier_.onAction = nullptr;
  notifier_.onClosed = nullptr;
}

std::set<std::string> DesktopNotifications::shownSessions() const {
  std::set<std::string> ids;
  for (const auto& [key, entry] : entries_)
    if (!entry.withdrawn) ids.insert(entry.sessionId);
  return ids;
}

bool DesktopNotifications::allowed() const {
  switch (state_.settings().notifications) {
    case Settings::Notifications::never: return false;
    case Settings::Notifications::always: return true;
    case Settings::Notifications::whenCollapsed: return !state_.expanded();
  }
  return false;
}

const SessionInfo* DesktopNotifications::session(const std::string& sessionId) const {
  for (const auto& s : state_.sessions())
    if (s.sessionId == sessionId) return &s;
  return nullptr;
}

void DesktopNotifications::sessionsChanged() {
  std::map<std::string, Previous> next;
  std::set<std::string> present;
  for (const auto& s : state_.sessions()) {
    next[s.id] = Previous{s.status, s.ask.has_value()};
    present.insert(s.sessionId);
    auto entry = entries_.find(s.sessionId);
    if (entry != entries_.end()) {
      // Settled in the terminal: the question answered, or the session back at work.
      if ((entry->second.kind == Kind::question && !s.ask) ||
          (entry->second.kind == Kind::finished && s.status == SessionStatus::working))
        withdraw(s.sessionId);
    }
    auto before = previous_.find(s.id);
    if (!seenSessions_ || before == previous_.end() || !allowed()) continue;
    const std::string title = s.title.empty() ? s.projectName : s.title;
    if (!before->second.asking && s.ask) {
      Notification n;
      n.summary = title;
      n.body = s.ask->question;
      for (std::size_t i = 0; i < s.ask->options.size() && i < kMaxOptionActions; ++i)
        n.actions.emplace_back("option-" + std::to_string(i + 1), s.ask->options[i]);
      n.actions.emplace_back("default", "Show");
      n.category = "x-quillstone.question";
      n.suppressSound = state_.settings().soundsEnabled;
      post(s.sessionId, s.sessionId, Kind::question, std::move(n));
    } else if (before->second.status == SessionStatus::working && s.status == SessionStatus::done) {
      Notification n;
      n.summary = title;
      n.body = s.stoppedWithError() ? "Stopped with an error: " + *s.errorText : "Finished in " + s.projectName;
      n.actions.emplace_back("default", "Show");
      n.urgency = s.stoppedWithError() ? Notification::Urgency::normal : Notification::Urgency::low;
      n.category = s.stoppedWithError() ? "x-quillstone.error" : "x-quillstone.finished";
      // An error plays no cue of ours, so the server may sound its own.
      n.suppressSound = state_.settings().soundsEnabled && !s.stoppedWithError();
      post(s.sessionId, s.sessionId, Kind::finished, std::move(n));
      entries_[s.sessionId].error = s.stoppedWithError();
    }
  }
  // A session that left the list takes its question or completion with it.
  std::vector<std::string> gone;
  for (const auto& [id, entry] : entries_)
    if (entry.kind != Kind::permission && !present.contains(id)) gone.push_back(id);
  for (const auto& id : gone) withdraw(id);
  previous_ = std::move(next);
  seenSessions_ = true;
}

void DesktopNotifications::permissionsChanged() {
  std::set<std::string> pending;
  for (const auto& r : state_.permissionRequests()) {
    // A settled request keeps its card for a moment, but nothing is left to decide.
    if (!r.answerable()) continue;
    pending.insert(r.id);
    if (knownRequests_.contains(r.id) || !allowed()) continue;
    const SessionInfo* s = session(r.sessionId);
    Notification n;
    n.summary = s ? (s->title.empty() ? s->projectName : s->title) : "Claude Code";
    n.body = r.tool ? r.message + "\n" + *r.tool : r.message;
    if (r.hook && r.hook->isQuestion()) {
      const HookQuestion& q = r.hook->questions.front();
      n.body = q.question;
      if (r.hook->questions.size() == 1 && !q.multiSelect)
        for (std::size_t i = 0; i < q.options.size() && i < kMaxOptionActions; ++i)
          n.actions.emplace_back("answer-" + std::to_string(i), q.options[i]);
    } else if (r.hook && r.hook->isPlan()) {
      n.actions = {{"allow", "Approve"}, {"deny", "Keep planning"}};
    } else {
      n.actions = {{"allow", "Allow"}};
      if (r.hook && !r.hook->suggestions.empty()) n.actions.emplace_back("always", r.hook->suggestions.front().title);
      n.actions.emplace_back("deny", "Deny");
    }
    n.actions.emplace_back("default", "Show");
    n.urgency = Notification::Urgency::critical;
    n.category = "x-quillstone.permission";
    n.suppressSound = state_.settings().soundsEnabled;
    // An inbox request goes stale; one that a hook holds lasts as long as it waits.
    if (!r.viaHook()) n.expireMilliseconds = kPermissionExpiryMs;
    post(requestKey(r.id), r.sessionId, Kind::permission, std::move(n), r.id);
  }
  // Answered, dismissed, stale or settled elsewhere: nothing is left to decide.
  std::vector<std::string> settled;
  for (const auto& [key, entry] : entries_)
    if (entry.kind == Kind::permission && !pending.contains(entry.requestId)) settled.push_back(key);
  for (const auto& key : settled) withdraw(key);
  knownRequests_ = std::move(pending);
}

void DesktopNotifications::completionsChanged() {
  std::vector<std::string> settled;
  // An error leaves no completion behind, so only a plain finish is settled by its going.
  for (const auto& [id, entry] : entries_)
    if (entry.kind == Kind::finished && !entry.error && !state_.recentCompletions().contains(id))
      settled.push_back(id);
  for (const auto& id : settled) withdraw(id);
}

void DesktopNotifications::post(const std::string& key, const std::string& sessionId, Kind kind,
                                Notification notification, const std::string& requestId) {
  Entry& entry = entries_[key];
  entry.sessionId = sessionId;
  const Notifier::Handle replaces = entry.withdrawn ? 0 : entry.handle;
  entry.kind = kind;
  entry.requestId = requestId;
  entry.generation = ++generation_;
  entry.withdrawn = false;
  QPointer<DesktopNotifications> self(this);
  notifier_.show(notification, replaces, [self, key, generation = entry.generation](Notifier::Handle handle) {
    if (!self) return;
    auto it = self->entries_.find(key);
    if (it == self->entries_.end() || it->second.generation != generation) return;
    if (handle == 0) {
      self->entries_.erase(it);
      return;
    }
    it->second.handle = handle;
    if (it->second.withdrawn) {
      self->notifier_.close(handle);
      self->entries_.erase(it);
    }
  });
}

void DesktopNotifications::withdraw(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  if (it->second.handle == 0) {
    it->second.withdrawn = true;  // closed as soon as the server names it
    return;
  }
  notifier_.close(it->second.handle);
  entries_.erase(it);
}

void DesktopNotifications::actionInvoked(Notifier::Handle handle, const std::string& action) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& e) { return e.second.handle == handle && handle != 0; });
  if (it == entries_.end()) return;
  const Entry entry = it->second;
  const std::string sessionId = entry.sessionId;
  if (action == "default") {
    if (const SessionInfo* s = session(sessionId)) state_.jump(*s);
    return;
  }
  if (entry.kind == Kind::permission) {
    for (const auto& r : state_.permissionRequests()) {
      if (r.id != entry.requestId) continue;
      if (action == "allow") return state_.respond(r, AppState::Verdict::allow);
      if (action == "always") return state_.respond(r, AppState::Verdict::always, 0);
      if (action == "deny") return state_.respond(r, AppState::Verdict::deny);
      if (action.starts_with("answer-") && r.hook && r.hook->isQuestion()) {
        const HookQuestion& q = r.hook->questions.front();
        const std::size_t index = std::strtoul(action.c_str() + 7, nullptr, 10);
        if (index < q.options.size() && index < kMaxOptionActions)
          return state_.answerQuestion(r, {{q.question, q.options[index]}});
      }
      return;
    }
    return;
  }
  if (entry.kind == Kind::question && action.starts_with("option-")) {
    const int option = std::atoi(action.c_str() + 7);
    const SessionInfo* s = session(sessionId);
    if (s && s->ask && option >= 1 && static_cast<std::size_t>(option) <= std::min(s->ask->options.size(), kMaxOptionActions))
      state_.answer(option, *s);
  }
}

void DesktopNotifications::closed(Notifier::Handle handle) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.handle == handle && handle != 0) {
      entries_.erase(it);
      return;
    }
  }
}

}  // namespace qs
