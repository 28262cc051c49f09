#include "ui/ActivityBeacon.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/AnimationClock.h"
#include "ui/StatusDot.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

namespace {
class BeaconDot : public QWidget {
 public:
  // The beacon sits on the bar's plain background, which the dot paints
  // itself, so a frame repaints nothing beneath it.
  explicit BeaconDot(ActivityBeacon* beacon) : QWidget(beacon), beacon_(beacon) {
    setFixedSize(7, 7);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::background());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::withOpacity(beacon_->color(), beacon_->dotOpacity()));
    p.drawEllipse(QRectF(0, 0, 7, 7));
  }

 private:
  ActivityBeacon* beacon_;
};
}  // namespace

ActivityBeacon::ActivityBeacon(long long working, long long waiting, long long completed, QWidget* parent)
    : QWidget(parent), working_(working), waiting_(waiting), completed_(completed) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);
  dot_ = new BeaconDot(this);
  animation_ = std::make_unique<AnimationSubscription>(dot_, AnimationClock::kBreathingRate);
  number_ = new TextLabel(QString(), Theme::font(10, QFont::Bold, false, true), QColor(),
                          TextLabel::Mode::Natural, this);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  row->addWidget(number_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  refresh();
}

QColor ActivityBeacon::color() const {
  if (permissions_ >= 1) return Theme::accentOrange();
  if (waiting_ >= 1) return Theme::accentCyan();
  if (working_ >= 1) return Theme::accentBlue();
  return Theme::accentGreen();
}

QString ActivityBeacon::numberText() const {
  if (permissions_ > 0) return QString::number(permissions_);
  if (waiting_ > 0) return QString::number(waiting_);
  if (working_ >= 1) return QString::number(working_);
  return QString::number(completed_);
}

QString ActivityBeacon::tooltipText() const {
  if (permissions_ >= 1) {
    QString text = QString::number(permissions_) + QStringLiteral(" permission request(s) waiting for you");
    if (waiting_ >= 1) text += QStringLiteral(", and %1 other session(s) waiting").arg(waiting_);
    return text;
  }
  if (waiting_ >= 1) return QString::number(waiting_) + QStringLiteral(" session(s) waiting for you");
  if (working_ >= 1) return QString::number(working_) + QStringLiteral(" session(s) working");
  return QString::number(completed_) + QStringLiteral(" session(s) finished");
}

double ActivityBeacon::dotOpacity() const {
  if (!pulsing_ || completed_ != 0) return 1.0;
  return breathingOpacity(AnimationClock::shared().seconds() - pulseStart_, 0.8, 0.25);
}

void ActivityBeacon::setCounts(long long working, long long waiting, long long completed, long long permissions) {
  if (working == working_ && waiting == waiting_ && completed == completed_ && permissions == permissions_) return;
  working_ = working;
  waiting_ = waiting;
  completed_ = completed;
  permissions_ = permissions;
  refresh();
}

void ActivityBeacon::refresh() {
  number_->setText(numberText());
  number_->setColor(color());
  setToolTip(tooltipText());
  dot_->update();
  setVisible(shows());
  animation_->set(isVisible() && completed_ == 0);
}

void ActivityBeacon::showEvent(QShowEvent*) {
  if (!pulsing_) {
    pulsing_ = true;
    pulseStart_ = AnimationClock::shared().seconds();
  }
  animation_->set(completed_ == 0);
}

// A beacon that vanishes starts its breathing afresh when it comes back.
void ActivityBeacon::hideEvent(QHideEvent*) {
  animation_->set(false);
  if (!shows()) pulsing_ = false;
}

}  // namespace qs
