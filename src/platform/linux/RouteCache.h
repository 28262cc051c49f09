#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "core/SessionInfo.h"
#include "platform/AnswerRoute.h"

namespace qs {

// Route decisions kept per process (pid and start time, so a reused pid is a
// new process), found on a worker thread of their own: the panel reads a
// decision without ever waiting on a terminal. The same thread runs the
// answers, which ask the terminals again. Methods are for any thread.
class RouteCache {
 public:
  using Finder = std::function<AnswerRoute(const SessionInfo& session)>;

  // `maxAgeSeconds`: after that long a decision is found again, the old one
  // served meanwhile as provisional (not settled), so that the asker looks
  // again rather than take it for the decision of now.
  explicit RouteCache(Finder finder, double maxAgeSeconds = 1);
  // Waits for the task in progress; queued ones are dropped.
  ~RouteCache();
  RouteCache(const RouteCache&) = delete;
  RouteCache& operator=(const RouteCache&) = delete;

  // The decision for the session's process: cached, or `pending` while the
  // first one is being found. The session must have a process.
  AnswerRoute decision(const SessionInfo& session);

  // Runs the task on the worker thread, after those queued before it.
  void run(std::function<void()> task);

 private:
  using Key = std::tuple<pid_t, unsigned long long, std::optional<std::string>, std::optional<std::int32_t>,
                         std::optional<std::string>>;
  struct Entry {
    std::optional<AnswerRoute> decision;
    double foundAt = 0;
    bool finding = false;
  };
  void loop();

  Finder finder_;
  double maxAge_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::map<Key, Entry> entries_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace qs
