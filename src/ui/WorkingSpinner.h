#pragma once

#include <QWidget>

#include "ui/AnimationClock.h"

namespace qs {

// An open blue arc (a 24 % gap) turning clockwise once every 0.9 s, in a
// square of `size` points, from the moment it is first shown.
class WorkingSpinner : public QWidget {
  Q_OBJECT

 public:
  explicit WorkingSpinner(double size, QWidget* parent = nullptr);
  bool rotating() const { return rotating_; }
  // Clockwise rotation drawn now, in degrees (0..360).
  double angle() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  double size_;
  bool rotating_ = false;
  double start_ = 0;
  AnimationSubscription animation_{this};
};

}  // namespace qs
