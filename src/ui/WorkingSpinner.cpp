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

void WorkingSpinner::setBackdrop(const QColor& color) {
  backdrop_ = color;
  setAttribute(Qt::WA_OpaquePaintEvent, color.isValid() && color.alpha() == 255);
  frames_.clear();
  update();
}

namespace {
// Steps of one turn: the 40 degrees a frame moves at 10 Hz are four of them,
// so every frame turns by the same amount.
constexpr int kSteps = 36;
}  // namespace

void WorkingSpinner::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  if (ratio != framesRatio_ || frames_.size() != kSteps) {
    frames_.assign(kSteps, QPixmap());
    framesRatio_ = ratio;
  }
  const int step = int(std::lround(angle() / (360.0 / kSteps))) % kSteps;
  QPixmap& frame = frames_[step];
  if (frame.isNull()) {
    frame = QPixmap(QSize(width(), height()) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(backdrop_.isValid() ? backdrop_ : QColor(Qt::transparent));
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    const double line = 1.8;
    // The stroke stays inside the square: the circle is inset by half the line.
    const QRectF circle(line / 2, line / 2, size_ - line, size_ - line);
    p.translate(size_ / 2, size_ / 2);
    p.rotate(step * (360.0 / kSteps));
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
  QPainter p(this);
  if (testAttribute(Qt::WA_OpaquePaintEvent)) p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawPixmap(0, 0, frame);
}

}  // namespace qs
