#pragma once

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace qs {

// One shared frame tick for the panel's small repeating animations (the
// breathing dots, the spinner). It runs only while some view listens, at a
// rate a 10-point glyph needs, so an idle panel wakes nobody.
class AnimationClock : public QObject {
  Q_OBJECT

 public:
  static AnimationClock& shared();
  // Seconds on a monotonic clock; views compute their phase from it.
  double seconds() const;
  void subscribe(QObject* listener);
  void unsubscribe(QObject* listener);
  int listenerCount() const { return listeners_; }

 signals:
  void tick();

 private:
  AnimationClock();
  QTimer timer_;
  QElapsedTimer elapsed_;
  int listeners_ = 0;
};

// Repaints one widget on every tick while it is on. Ends with its owner, so a
// view destroyed mid-animation never keeps the clock running.
class AnimationSubscription {
 public:
  explicit AnimationSubscription(QWidget* target) : target_(target) {}
  ~AnimationSubscription() { set(false); }
  AnimationSubscription(const AnimationSubscription&) = delete;
  AnimationSubscription& operator=(const AnimationSubscription&) = delete;

  void set(bool on);
  bool active() const { return on_; }

 private:
  QWidget* target_;
  bool on_ = false;
  QMetaObject::Connection connection_;
};

}  // namespace qs
