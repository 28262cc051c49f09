#include "ui/SplitUsageHeader.h"

#include <QHBoxLayout>

#include "core/TimeFormat.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/UsageWindowView.h"

namespace qs {

SplitUsageHeader::SplitUsageHeader(const UsageSnapshot& usage, bool pinned, QWidget* parent)
    : QWidget(parent), usage_(usage) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  auto* left = new QHBoxLayout();
  left->setSpacing(8);
  left->addWidget(new SymbolView(QStringLiteral("sparkle"), 11, Theme::accentOrange(), this), 0,
                  Qt::AlignVCenter);
  fiveHour_ = new UsageWindowView(QStringLiteral("5h"), usage.fiveHour, true, false, std::nullopt, this);
  left->addWidget(fiveHour_, 0, Qt::AlignVCenter);
  projection_ = new TextLabel(QString(), Theme::font(12), Theme::accentOrange(), TextLabel::Mode::Natural, this);
  projection_->hide();
  left->addWidget(projection_, 0, Qt::AlignVCenter);
  row->addLayout(left);
  row->addStretch(1);

  // Pinned changes how the panel behaves: the mark must be seen at a glance.
  pin_ = new SymbolView(QStringLiteral("pin.fill"), 13, Theme::accentOrange(), this);
  pin_->setToolTip(QStringLiteral("Pinned open: right-click and choose Unpin to let it close"));
  pin_->setAccessibleName(QStringLiteral("Pinned open"));
  pin_->setVisible(pinned);
  row->addWidget(pin_, 0, Qt::AlignVCenter);

  right_ = new QHBoxLayout();
  right_->setSpacing(8);
  weekly_ = new UsageWindowView(QStringLiteral("7d"), usage.weekly, false, false, std::nullopt, this);
  right_->addWidget(weekly_, 0, Qt::AlignVCenter);
  weeklyReset_ = new TextLabel(QString(), Theme::font(12), Theme::textTertiary(),
                               TextLabel::Mode::Natural, this);
  right_->addWidget(weeklyReset_, 0, Qt::AlignVCenter);
  row->addLayout(right_);
  rebuildScoped();
}

void SplitUsageHeader::rebuildScoped() {
  const QString label = QString::fromStdString(usage_.scopedLabel);
  if (usage_.weeklyFable) {
    if (!scoped_) {
      scoped_ = new UsageWindowView(label, *usage_.weeklyFable, false, false, Theme::accentPurple(), this);
      right_->insertWidget(1, scoped_, 0, Qt::AlignVCenter);
    } else {
      scoped_->setLabel(label);
      scoped_->setWindow(*usage_.weeklyFable);
    }
  } else if (scoped_) {
    delete scoped_;
    scoped_ = nullptr;
  }
  weekly_->setWindow(usage_.weekly);
  fiveHour_->setWindow(usage_.fiveHour);
  const QString projection = projectionText(usage_.fiveHour);
  projection_->setText(projection);
  projection_->setVisible(!projection.isEmpty());
  if (usage_.weekly.resetsIn)
    weeklyReset_->setText(QString::fromStdString(TimeFormat::remaining(*usage_.weekly.resetsIn)));
  weeklyReset_->setVisible(usage_.weekly.resetsIn.has_value());
}

QString SplitUsageHeader::projectionText(const UsageWindow& window) {
  if (!window.projectedLimitAt) return {};
  const std::string at = TimeFormat::clockTime(*window.projectedLimitAt);
  if (at.empty()) return {};
  return QStringLiteral("limit \u2248 ") + QString::fromStdString(at) + QStringLiteral(" at this pace");
}

void SplitUsageHeader::setUsage(const UsageSnapshot& usage) {
  if (usage == usage_) return;
  usage_ = usage;
  rebuildScoped();
}

void SplitUsageHeader::setPinned(bool pinned) { pin_->setVisible(pinned); }

}  // namespace qs
