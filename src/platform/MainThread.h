#pragma once

#include <functional>

// How platform code hands work back to the application's main thread. The
// panel installs a dispatcher on its event loop; without one (the dump,
// core tests) tasks run at once on the calling thread.
namespace qs::MainThread {

using Task = std::function<void()>;
using Poster = std::function<void(Task)>;
using DelayedPoster = std::function<void(double seconds, Task)>;

void setDispatcher(Poster post, DelayedPoster postDelayed);
void post(Task task);
void postDelayed(double seconds, Task task);

}  // namespace qs::MainThread
