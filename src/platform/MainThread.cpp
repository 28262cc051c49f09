#include "platform/MainThread.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace qs::MainThread {

namespace {
std::mutex mutex;
Poster poster;
DelayedPoster delayedPoster;
}  // namespace

void setDispatcher(Poster post, DelayedPoster postDelayed) {
  std::lock_guard lock(mutex);
  poster = std::move(post);
  delayedPoster = std::move(postDelayed);
}

void post(Task task) {
  Poster p;
  {
    std::lock_guard lock(mutex);
    p = poster;
  }
  if (p) p(std::move(task));
  else task();
}

void postDelayed(double seconds, Task task) {
  DelayedPoster p;
  {
    std::lock_guard lock(mutex);
    p = delayedPoster;
  }
  if (p) {
    p(seconds, std::move(task));
    return;
  }
  std::thread([seconds, task = std::move(task)] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    task();
  }).detach();
}

}  // namespace qs::MainThread
