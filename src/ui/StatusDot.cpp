#include "ui/StatusDot.h"

#include <QEasingCurve>
#include <QPainter>

#include <cmath>

#include "ui/AnimationClock.h"
#include "ui/Theme.h"

namespace qs {

double breathingOpacity(double t, double period, double low) {
  if (t <= 0 || period <= 0) return 1.0;
  const double cycle = std::fmod(t, 2 * period) / period;  // 0..2
  const double leg = cycle <= 1 ? cycle : 2 - cycle;       // auto-reverse
  static const QEasingCurve ease(QEasingCurve::InOutSine);
  return 1.0 - (1.0 - low) * ease.valueForProgress(leg);
}

StatusDot::StatusDot(SessionStatus status, QWidget* parent) : QWidget(parent), status_(status) {
  setFixedSize(8, 8);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StatusDot::setStatus(SessionStatus status, bool failed) {
  if (status == status_ && failed == failed_) return;
  status_ = status;
  failed_ = failed;
  animation_.set(isVisible() && status_ == SessionStatus::working);
  update();
}

double StatusDot::opacity() const {
  if (!pulsing_ || status_ != SessionStatus::working) return 1.0;
  return breathingOpacity(AnimationClock::shared().seconds() - pulseStart_, 0.9, 0.35);
}

void StatusDot::showEvent(QShowEvent*) {
  if (!pulsing_) {
    pulsing_ = true;
    pulseStart_ = AnimationClock::shared().seconds();
  }
  animation_.set(status_ == SessionStatus::working);
}

void StatusDot::hideEvent(QHideEvent*) { animation_.set(false); }

QColor StatusDot::color() const { return failed_ ? Theme::warningRed() : Theme::statusColor(status_); }

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::withOpacity(color(), opacity()));
  p.drawEllipse(QRectF(0, 0, 8, 8));
}

}  // namespace qs
