#include "ui/CollapsedBar.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

#include "app/AppState.h"
#include "core/Text.h"
#include "ui/ActivityBeacon.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/UsageWindowView.h"
#include "ui/WorkingSpinner.h"

namespace qs {

CollapsedBar::CollapsedBar(AppState& state, const NotchMetrics& metrics, QWidget* parent)
    : QWidget(parent), state_(state), metrics_(metrics) {
  const int wing = int(state.settings().wingWidth);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  left_ = new QWidget(this);
  left_->setFixedWidth(wing);
  auto* l = new QHBoxLayout(left_);
  l->setContentsMargins(14, 0, 0, 0);
  l->setSpacing(5);
  spinner_ = new WorkingSpinner(10, left_);
  spinner_->setBackdrop(Theme::background());
  sparkle_ = new SymbolView(QStringLiteral("sparkle"), 9, Theme::accentOrange(), left_);
  fiveHour_ = new UsageWindowView(QStringLiteral("5h"), state.usage().fiveHour, true, true, std::nullopt,
                                  left_);
  l->addWidget(spinner_, 0, Qt::AlignVCenter);
  l->addWidget(sparkle_, 0, Qt::AlignVCenter);
  l->addWidget(fiveHour_, 0, Qt::AlignVCenter);
  l->addStretch(1);

  right_ = new QWidget(this);
  right_->setFixedWidth(wing);
  auto* r = new QHBoxLayout(right_);
  r->setContentsMargins(0, 0, 14, 0);
  r->setSpacing(5);
  r->addStretch(1);
  weekly_ = new UsageWindowView(QStringLiteral("7d"), state.usage().weekly, false, true, std::nullopt,
                                right_);
  scoped_ = new TextLabel(QString(), Theme::font(11, QFont::DemiBold), Theme::accentPurple(),
                          TextLabel::Mode::Natural, right_);
  beacon_ = new ActivityBeacon(0, 0, 0, right_);
  r->addWidget(weekly_, 0, Qt::AlignVCenter);
  r->addWidget(scoped_, 0, Qt::AlignVCenter);
  r->addWidget(beacon_, 0, Qt::AlignVCenter);

  row->addWidget(left_);
  row->addStretch(1);
  row->addWidget(right_);
  setFixedHeight(int(metrics.barHeight));

  connect(&state, &AppState::sessionsChanged, this, &CollapsedBar::refresh);
  connect(&state, &AppState::permissionRequestsChanged, this, &CollapsedBar::refresh);
  connect(&state, &AppState::recentCompletionsChanged, this, &CollapsedBar::refresh);
  connect(&state, &AppState::usageChanged, this, &CollapsedBar::refresh);
  refresh();
}

QSize CollapsedBar::sizeHint() const {
  return {int(metrics_.collapsedWidth(state_.settings().wingWidth)), int(metrics_.barHeight)};
}

long long CollapsedBar::workingCount() const {
  long long n = 0;
  for (const SessionInfo& s : state_.sessions()) n += s.status == SessionStatus::working;
  return n;
}

long long CollapsedBar::permissionCount() const {
  long long n = 0;
  for (const PermissionRequest& r : state_.permissionRequests()) n += r.answerable();
  return n;
}

// Waiting sessions other than those whose permission request is counted already.
long long CollapsedBar::waitingCount() const {
  long long n = 0;
  for (const SessionInfo& s : state_.sessions()) {
    if (s.status != SessionStatus::waiting) continue;
    bool asking = false;
    for (const PermissionRequest& r : state_.permissionRequests()) asking = asking || (r.answerable() && r.sessionId == s.sessionId);
    n += !asking;
  }
  return n;
}

QString CollapsedBar::scopedText(const std::string& scopedLabel, int percent) {
  return QString::fromStdString(Text::prefixCharacters(scopedLabel, 1)) + QString::number(percent) +
         QLatin1Char('%');
}

QString CollapsedBar::scopedToolTip(const std::string& scopedLabel, int percent) {
  return QStringLiteral("%1 weekly limit: %2% used").arg(QString::fromStdString(scopedLabel)).arg(percent);
}

void CollapsedBar::fitRightWing() {
  auto* r = right_->layout();
  auto needed = [&] {
    const QMargins m = r->contentsMargins();
    int width = m.left() + m.right();
    int shown = 0;
    for (QWidget* w : {static_cast<QWidget*>(weekly_), static_cast<QWidget*>(scoped_), static_cast<QWidget*>(beacon_)})
      if (!w->isHidden()) {
        width += w->sizeHint().width();
        ++shown;
      }
    return width + std::max(0, shown - 1) * r->spacing();
  };
  const int wing = int(state_.settings().wingWidth);
  r->setContentsMargins(0, 0, 14, 0);
  r->setSpacing(5);
  if (needed() <= wing) return;
  if (!scoped_->isHidden()) scoped_->setText(QString(scoped_->text()).remove(QLatin1Char('%')));
  if (needed() <= wing) return;
  r->setContentsMargins(0, 0, 6, 0);
  r->setSpacing(3);
  if (needed() <= wing) return;
  scoped_->hide();
}

void CollapsedBar::refresh() {
  const long long working = workingCount();
  spinner_->setVisible(working >= 1);
  sparkle_->setVisible(working < 1);
  const UsageSnapshot& usage = state_.usage();
  const QWidget* icon = working >= 1 ? static_cast<QWidget*>(spinner_) : sparkle_;
  const QMargins margins = left_->layout()->contentsMargins();
  fiveHour_->setAvailableWidth(int(state_.settings().wingWidth) - margins.left() - margins.right() -
                               left_->layout()->spacing() - icon->sizeHint().width());
  fiveHour_->setWindow(usage.fiveHour);
  weekly_->setWindow(usage.weekly);
  scoped_->setVisible(usage.weeklyFable.has_value());
  if (usage.weeklyFable) {
    scoped_->setText(scopedText(usage.scopedLabel, usage.weeklyFable->percent()));
    scoped_->setColor(usage.weeklyFable->fraction() >= 0.8 ? Theme::warningRed() : Theme::accentPurple());
    scoped_->setToolTip(scopedToolTip(usage.scopedLabel, usage.weeklyFable->percent()));
  }
  fiveHour_->setToolTip(QStringLiteral("Five-hour window: %1% used").arg(usage.fiveHour.percent()));
  weekly_->setToolTip(QStringLiteral("Weekly limit: %1% used").arg(usage.weekly.percent()));
  fitRightWing();
  beacon_->setCounts(working, waitingCount(), (long long)state_.recentCompletions().size(), permissionCount());
}

void CollapsedBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::background());
  p.drawPath(Theme::roundedShape(QRectF(rect()), metrics_.hasNotch ? 0 : 10, 10));
}

}  // namespace qs
