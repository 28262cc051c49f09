#include "ui/AnimationClock.h"

namespace qs {

AnimationClock& AnimationClock::shared() {
  static AnimationClock* clock = new AnimationClock();
  return *clock;
}

AnimationClock::AnimationClock() {
  elapsed_.start();
  timer_.setInterval(33);
  timer_.setTimerType(Qt::CoarseTimer);
  connect(&timer_, &QTimer::timeout, this, &AnimationClock::tick);
}

double AnimationClock::seconds() const { return double(elapsed_.nsecsElapsed()) / 1e9; }

void AnimationClock::subscribe(QObject*) {
  if (listeners_++ == 0) timer_.start();
}

void AnimationClock::unsubscribe(QObject*) {
  if (listeners_ > 0 && --listeners_ == 0) timer_.stop();
}

void AnimationSubscription::set(bool on) {
  if (on == on_) return;
  on_ = on;
  auto& clock = AnimationClock::shared();
  if (on) {
    clock.subscribe(target_);
    connection_ = QObject::connect(&clock, &AnimationClock::tick, target_, qOverload<>(&QWidget::update));
  } else {
    clock.unsubscribe(target_);
    QObject::disconnect(connection_);
  }
}

}  // namespace qs
