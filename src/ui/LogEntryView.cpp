#include "ui/LogEntryView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include "app/AppState.h"
#include "core/Text.h"
#include "ui/ContextGauge.h"
#include "ui/PanelFocus.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/WorkingSpinner.h"
#include "ui/SessionDetailView.h"

namespace qs {

// ---- LogEntryView -----------------------------------------------------------

namespace {
constexpr int kDotSide = 5;
constexpr double kDotDrop = 4.5;
constexpr int kDotGap = 8;
}  // namespace

LogEntryView::LogEntryView(const LogEvent& event, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kDotSide + kDotGap, 0, 0, 0);
  row->setSpacing(kDotGap);
  label_ = new TextLabel(QString(), Theme::font(11.5, QFont::Normal, true), Theme::textSecondary(),
                         TextLabel::Mode::Wrapped, this);
  label_->setMaxLines(2);
  row->addWidget(label_, 1, Qt::AlignTop);
  setEvent(event);
}

void LogEntryView::setEvent(const LogEvent& event) {
  const bool text = event.kind == LogEvent::Kind::text;
  dotColor_ = text ? Theme::accentGreen() : Theme::textTertiary();
  label_->setTextFont(Theme::font(11.5, text ? QFont::Medium : QFont::Normal, true));
  label_->setColor(text ? Theme::textPrimary() : Theme::textSecondary());
  label_->setText(QString::fromStdString(event.label));
  update();
}

void LogEntryView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(dotColor_);
  p.drawEllipse(QRectF(0, kDotDrop, kDotSide, kDotSide));
}

}  // namespace qs
