#pragma once

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include "ui/AnimationSubscription.h"

namespace qs {

// The frame ticks for the panel's small repeating animations (the breathing
// dots, the spinner). Each rate has one timer, shared by every view at that
// rate, and runs only while some view listens, so an idle panel wakes nobody.
class AnimationClock : public QObject {
  Q_OBJECT

 public:
  // The rates the eye needs at these sizes: a 0.9 s turn of a 10-12 point
  // arc moves 40 degrees a frame at 10 Hz, and a dot that breathes over
  // 0.8-0.9 s changes by a tenth of its range a frame. One rate for both
  // lets a frame of every animation share one timer, one paint and one flush.
  static constexpr int kSpinnerRate = 10;
  static constexpr int kBreathingRate = 10;

  static AnimationClock& shared();
  // Seconds on a monotonic clock; views compute their phase from it.
  double seconds() const;
  // The timer of `framesPerSecond`, started with its first listener.
  QTimer* subscribe(int framesPerSecond);
  void unsubscribe(int framesPerSecond);
  int listenerCount() const;

 private:
  struct Rate {
    std::unique_ptr<QTimer> timer;
    int listeners = 0;
  };
  AnimationClock();
  std::map<int, Rate> rates_;
  QElapsedTimer elapsed_;
};


}  // namespace qs
