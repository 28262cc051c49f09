#pragma once

#include <QColor>
#include <QWidget>

#include <memory>

#include "ui/AnimationClock.h"

namespace qs {

class TextLabel;

// The collapsed bar's small count of permission requests, of sessions that
// wait for the user otherwise, work or have just finished (in that priority);
// nothing when all are zero. A permission request shows in its own colour.
class ActivityBeacon : public QWidget {
  Q_OBJECT

 public:
  ActivityBeacon(long long working, long long waiting, long long completed, QWidget* parent = nullptr);
  // `permissions`: requests that wait for an answer, beside `waiting` other waiting sessions.
  void setCounts(long long working, long long waiting, long long completed, long long permissions = 0);

  bool shows() const { return working_ > 0 || waiting_ > 0 || completed_ >= 1 || permissions_ > 0; }
  QColor color() const;
  QString numberText() const;
  QString tooltipText() const;
  bool pulsing() const { return pulsing_; }
  double dotOpacity() const;
  TextLabel* numberLabel() const { return number_; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void refresh();
  long long working_, waiting_, completed_;
  long long permissions_ = 0;
  bool pulsing_ = false;
  double pulseStart_ = 0;
  QWidget* dot_;
  TextLabel* number_;
  // Only the dot breathes: a frame repaints its 7 points and not the number.
  std::unique_ptr<AnimationSubscription> animation_;
};

}  // namespace qs
