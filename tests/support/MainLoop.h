#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/MainThread.h"

namespace qs::test {

// Stands in for the panel's event loop in platform tests: while it exists,
// work posted to the main thread runs only inside runUntil(), on the test's
// own thread, delayed work once its delay has passed.
class MainLoop {
 public:
  MainLoop() : state_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = state_;
    MainThread::setDispatcher(
        [weak](MainThread::Task task) {
          if (auto s = weak.lock()) s->add(0, std::move(task));
        },
        [weak](double seconds, MainThread::Task task) {
          if (auto s = weak.lock()) s->add(seconds, std::move(task));
        });
  }
  ~MainLoop() { MainThread::setDispatcher({}, {}); }
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs due tasks until `condition` holds or `timeoutSeconds` pass; returns the condition.
  bool runUntil(const std::function<bool()>& condition, double timeoutSeconds = 10) {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
      if (condition()) return true;
      MainThread::Task task;
      {
        std::unique_lock lock(state_->mutex);
        auto now = Clock::now();
        auto due = state_->tasks.end();
        auto next = now + std::chrono::milliseconds(20);  // the condition may wait on another process
        for (auto it = state_->tasks.begin(); it != state_->tasks.end(); ++it) {
          if (it->when <= now && (due == state_->tasks.end() || it->order < due->order)) due = it;
          next = std::min(next, it->when);
        }
        if (due != state_->tasks.end()) {
          task = std::move(due->task);
          state_->tasks.erase(due);
        } else if (now >= deadline) {
          lock.unlock();
          return condition();
        } else {
          state_->wake.wait_until(lock, std::min(next, deadline));
        }
      }
      if (task) task();
    }
  }

  // Number of tasks waiting (due or not).
  std::size_t pending() {
    std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Clock::time_point when;
    unsigned long order;
    MainThread::Task task;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Entry> tasks;
    unsigned long counter = 0;
    void add(double seconds, MainThread::Task task) {
      std::lock_guard lock(mutex);
      tasks.push_back({Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                       counter++, std::move(task)});
      wake.notify_all();
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace qs::test
