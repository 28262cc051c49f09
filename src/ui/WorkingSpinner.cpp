#include "ui/WorkingSpinner.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/AnimationClock.h"
#include "ui/Theme.h"

namespace qs {

WorkingSpinner::WorkingSpinner(double size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize WorkingSpinner::sizeHint() const {
  const int side = int(std::round(size_));
  return {side, side};
}

double WorkingSpinner::angle() const {
  if (!rotating_) return 0;
  const double t = AnimationClock::shared().seconds() - start_;
  return std::fmod(t / 0.9, 1.0) * 360.0;
}

void WorkingSpinner::showEvent(QShowEvent*) {
  if (!rotating_) {
    rotating_ = true;
    start_ = AnimationClock::shared().seconds();
  }
  animation_.set(true);
}

void WorkingSpinner::hideEvent(QHideEvent*) { animation_.set(false); }

void WorkingSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double line = 1.8;
  // The stroke stays inside the square: the circle is inset by half the line.
  const QRectF circle(line / 2, line / 2, size_ - line, size_ - line);
  p.translate(size_ / 2, size_ / 2);
  p.rotate(angle());
  p.translate(-size_ / 2, -size_ / 2);
  QPen pen(Theme::accentBlue(), line, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The arc runs clockwise from 12 % to 88 % of the turn, starting at three
  // o'clock; Qt counts angles anticlockwise in sixteenths of a degree.
  const int start = int(std::round(-0.12 * 360 * 16));
  const int span = int(std::round(-0.76 * 360 * 16));
  p.drawArc(circle, start, span);
}

}  // namespace qs
