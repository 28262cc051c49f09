#include "ui/AnimationClock.h"

namespace qs {

AnimationClock& AnimationClock::shared() {
  static AnimationClock* clock = new AnimationClock();
  return *clock;
}

AnimationClock::AnimationClock() { elapsed_.start(); }

double AnimationClock::seconds() const { return double(elapsed_.nsecsElapsed()) / 1e9; }

QTimer* AnimationClock::subscribe(int framesPerSecond) {
  Rate& rate = rates_[framesPerSecond];
  if (!rate.timer) {
    rate.timer = std::make_unique<QTimer>();
    rate.timer->setInterval(1000 / framesPerSecond);
    // Coarse: the system may line the wake-ups up with others.
    rate.timer->setTimerType(Qt::CoarseTimer);
  }
  if (rate.listeners++ == 0) rate.timer->start();
  return rate.timer.get();
}

void AnimationClock::unsubscribe(int framesPerSecond) {
  auto it = rates_.find(framesPerSecond);
  if (it == rates_.end() || it->second.listeners == 0) return;
  if (--it->second.listeners == 0) it->second.timer->stop();
}

int AnimationClock::listenerCount() const {
  int n = 0;
  for (const auto& [fps, rate] : rates_) n += rate.listeners;
  return n;
}


}  // namespace qs
