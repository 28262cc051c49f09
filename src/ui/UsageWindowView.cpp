#include "ui/UsageWindowView.h"

#include <QHBoxLayout>

#include "core/TimeFormat.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

UsageWindowView::UsageWindowView(const QString& label, const UsageWindow& window, bool showReset,
                                 bool compact, std::optional<QColor> tint, QWidget* parent)
    : QWidget(parent), window_(window), showReset_(showReset), tint_(tint) {
  const double size = compact ? 11 : 12;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  label_ = new TextLabel(label, Theme::font(size, QFont::Bold), tint ? *tint : Theme::textPrimary(),
                         TextLabel::Mode::Natural, this);
  percent_ = new TextLabel(QString(), Theme::font(size, QFont::DemiBold), QColor(),
                           TextLabel::Mode::Natural, this);
  reset_ = new TextLabel(QString(), Theme::font(size, QFont::Normal), Theme::textTertiary(),
                         TextLabel::Mode::Natural, this);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addWidget(percent_, 0, Qt::AlignVCenter);
  row->addWidget(reset_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  refresh();
}

QString UsageWindowView::percentText(const UsageWindow& window) {
  return QString::number(window.percent()) + QLatin1Char('%');
}

QColor UsageWindowView::percentColor(const UsageWindow& window, const std::optional<QColor>& tint) {
  const double f = window.fraction();
  if (f >= 0.8) return Theme::warningRed();
  if (tint) return *tint;
  if (f >= 0.5) return Theme::accentOrange();
  return Theme::accentGreen();
}

void UsageWindowView::setLabel(const QString& label) { label_->setText(label); }

void UsageWindowView::setWindow(const UsageWindow& window) {
  if (window == window_) return;
  window_ = window;
  refresh();
}

void UsageWindowView::setAvailableWidth(std::optional<int> width) {
  if (width == availableWidth_) return;
  availableWidth_ = width;
  refresh();
}

void UsageWindowView::refresh() {
  percent_->setText(percentText(window_));
  percent_->setColor(percentColor(window_, tint_));
  bool reset = showReset_ && window_.resetsIn.has_value();
  if (reset) reset_->setText(QString::fromStdString(TimeFormat::remaining(*window_.resetsIn)));
  if (reset && availableWidth_) {
    const int spacing = layout()->spacing();
    const int needed = label_->sizeHint().width() + spacing + percent_->sizeHint().width() + spacing +
                       reset_->sizeHint().width();
    reset = needed <= *availableWidth_;
  }
  reset_->setVisible(reset);
}

}  // namespace qs
