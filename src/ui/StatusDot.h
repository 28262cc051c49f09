#pragma once

#include <QWidget>

#include "ui/AnimationClock.h"

#include "core/SessionInfo.h"

namespace qs {

// The 8-point status dot; a working one breathes between full and 35 %
// opacity, 0.9 s each way, from the moment it is first shown.
class StatusDot : public QWidget {
  Q_OBJECT

 public:
  explicit StatusDot(SessionStatus status, QWidget* parent = nullptr);
  // `failed`: the session stopped with an error, drawn in the warning red.
  void setStatus(SessionStatus status, bool failed = false);
  SessionStatus status() const { return status_; }
  bool failed() const { return failed_; }
  QColor color() const;
  bool pulsing() const { return pulsing_; }
  // The opacity drawn now.
  double opacity() const;
  QSize sizeHint() const override { return {8, 8}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  SessionStatus status_;
  bool failed_ = false;
  bool pulsing_ = false;
  double pulseStart_ = 0;
  AnimationSubscription animation_{this, AnimationClock::kBreathingRate};
};

// Opacity of a breathing animation `t` seconds after it began: from 1.0 to
// `low` and back, `period` seconds each way, eased in and out.
double breathingOpacity(double t, double period, double low);

}  // namespace qs
