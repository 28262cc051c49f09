#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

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

}  // namespace qs
