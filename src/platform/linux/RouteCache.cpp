#include "platform/linux/RouteCache.h"

#include <time.h>

#include "platform/linux/ProcInfo.h"

namespace qs {

namespace {

double monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

constexpr std::size_t kMaxEntries = 64;

}  // namespace

RouteCache::RouteCache(Finder finder, double maxAgeSeconds)
    : finder_(std::move(finder)), maxAge_(maxAgeSeconds), worker_([this] { loop(); }) {}

RouteCache::~RouteCache() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  worker_.join();
}

void RouteCache::run(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void RouteCache::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

AnswerRoute RouteCache::decision(const SessionInfo& session) {
  const ClaudeProcess& process = *session.process;
  // A process that is gone has no start time; its entry is never reused.
  const Key key{process.pid, ProcInfo::startTime(process.pid).value_or(0), process.tty, process.terminalPid,
                session.cwd};
  const double now = monotonicNow();
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[key];
  const bool old = entry.decision && now - entry.foundAt > maxAge_;
  if (!entry.finding && (!entry.decision || old)) {
    entry.finding = true;
    if (entries_.size() > kMaxEntries) {
      // Drop the longest-known decision; it is found again if still wanted.
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (!it->second.finding && (oldest == entries_.end() || it->second.foundAt < oldest->second.foundAt))
          oldest = it;
      if (oldest != entries_.end()) entries_.erase(oldest);
    }
    if (!stopping_) {
      tasks_.push_back([this, key, session] {
        AnswerRoute found = finder_(session);
        std::lock_guard inner(mutex_);
        Entry& e = entries_[key];
        e.decision = found;
        e.foundAt = monotonicNow();
        e.finding = false;
      });
      wake_.notify_one();
    }
  }
  AnswerRoute served = entry.decision.value_or(AnswerRoute{AnswerRoute::Kind::none, AnswerRoute::Reason::pending});
  if (old || (entry.finding && entry.decision)) served.provisional = true;
  return served;
}

}  // namespace qs
