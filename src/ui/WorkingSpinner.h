#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <vector>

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
  // The colour behind the spinner, when it is one plain colour: the spinner
  // then paints it itself, and a frame repaints nothing beneath.
  void setBackdrop(const QColor& color);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  double size_;
  bool rotating_ = false;
  double start_ = 0;
  QColor backdrop_;
  // One picture per step of the turn, drawn on first use at the screen's pixel ratio.
  std::vector<QPixmap> frames_;
  qreal framesRatio_ = 0;
  AnimationSubscription animation_{this, AnimationClock::kSpinnerRate};
};

}  // namespace qs
