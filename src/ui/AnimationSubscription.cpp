#include "ui/AnimationSubscription.h"


#include "ui/AnimationClock.h"

namespace qs {

void AnimationSubscription::set(bool on) {
  if (on == on_) return;
  on_ = on;
  auto& clock = AnimationClock::shared();
  if (on) {
    QTimer* timer = clock.subscribe(rate_);
    connection_ = QObject::connect(timer, &QTimer::timeout, target_, qOverload<>(&QWidget::update));
  } else {
    clock.unsubscribe(rate_);
    QObject::disconnect(connection_);
  }
}

}  // namespace qs
