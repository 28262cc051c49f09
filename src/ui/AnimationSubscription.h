#pragma once

#include <QMetaObject>
#include <QWidget>

namespace qs {

// Repaints one widget (its own rectangle only) on every tick of its rate
// while it is on. Ends with its owner, so a view destroyed mid-animation never
// keeps the clock running.
class AnimationSubscription {
 public:
  AnimationSubscription(QWidget* target, int framesPerSecond) : target_(target), rate_(framesPerSecond) {}
  ~AnimationSubscription() { set(false); }
  AnimationSubscription(const AnimationSubscription&) = delete;
  AnimationSubscription& operator=(const AnimationSubscription&) = delete;

  void set(bool on);
  bool active() const { return on_; }

 private:
  QWidget* target_;
  int rate_;
  bool on_ = false;
  QMetaObject::Connection connection_;
};

}  // namespace qs
