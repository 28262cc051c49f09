#pragma once

// A Notifier that records what was shown and closed and lets a test play the
// server's part: answer with a handle, invoke an action, close. The one fake
// of the notification service.

#include <functional>
#include <string>
#include <vector>

#include "platform/Notifier.h"

namespace qs::test {

class FakeNotifier : public Notifier {
 public:
  struct Shown {
    Notification notification;
    Handle replaces = 0;
    Handle handle = 0;
  };
  NotifierCapabilities caps{true, true, false, false};
  std::vector<Shown> shown;
  std::vector<Handle> closed;
  // When false, show() keeps its callback for answerShows(); otherwise it answers at once.
  bool answerAtOnce = true;
  std::vector<std::function<void()>> pendingAnswers;

  NotifierCapabilities capabilities() const override { return caps; }
  void show(const Notification& notification, Handle replaces, std::function<void(Handle)> done) override {
    Handle handle = replaces ? replaces : next_++;
    shown.push_back({notification, replaces, handle});
    auto answer = [done = std::move(done), handle] {
      if (done) done(handle);
    };
    if (answerAtOnce) answer();
    else pendingAnswers.push_back(std::move(answer));
  }
  void close(Handle handle) override { closed.push_back(handle); }

  void answerShows() {
    auto answers = std::move(pendingAnswers);
    pendingAnswers.clear();
    for (auto& a : answers) a();
  }
  void invoke(Handle handle, const std::string& action) {
    if (onAction) onAction(handle, action);
  }

 private:
  Handle next_ = 1;
};

}  // namespace qs::test
