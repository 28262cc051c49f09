#include "ui/CompactSessionRow.h"

#include <QHBoxLayout>

#include "app/AppState.h"
#include "ui/Badge.h"
#include "ui/ContextGauge.h"
#include "ui/JumpButton.h"
#include "ui/ProcessChip.h"
#include "ui/StatusDot.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

CompactSessionRow::CompactSessionRow(AppState& state, const SessionInfo& session, QWidget* parent)
    : SessionRow(state, session, parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  dot_ = new StatusDot(session.status, this);
  title_ = new TextLabel(QString(), Theme::font(13, QFont::Medium), Theme::textPrimary(),
                         TextLabel::Mode::Elided, this);
  title_->setKeptWidth(kTitleKeptWidth);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  error_ = new TextLabel(QString(), Theme::font(11, QFont::Medium), Theme::warningRed(), TextLabel::Mode::Elided, this);
  error_->hide();
  row->addWidget(title_, 1, Qt::AlignVCenter);
  row->addWidget(error_, 2, Qt::AlignVCenter);

  auto* trailing = new QHBoxLayout();
  trailing->setSpacing(5);
  for (QWidget* w : std::initializer_list<QWidget*>{chip_, model_, project_, branch_, context_, age_, jump_})
    trailing->addWidget(w, 0, Qt::AlignVCenter);
  row->addLayout(trailing);
  refresh();
  refreshAge();
}

void CompactSessionRow::refresh() {
  const SessionInfo& s = session_;
  dot_->setStatus(s.status, s.stoppedWithError());
  title_->setText(QString::fromStdString(s.title));
  title_->setColor(s.status == SessionStatus::idle ? Theme::textSecondary() : Theme::textPrimary());
  // The line shows what room leaves of the error; the tooltip has all of it.
  error_->setVisible(s.stoppedWithError());
  error_->setText(s.errorText ? QString::fromStdString(*s.errorText) : QString());
  setToolTip(s.errorText ? QStringLiteral("Stopped with an error: ") + QString::fromStdString(*s.errorText) : QString());
  refreshBadges();
}

}  // namespace qs
