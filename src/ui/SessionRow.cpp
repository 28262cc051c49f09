#include "ui/SessionRow.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/AppState.h"
#include "core/Text.h"
#include "core/TimeFormat.h"
#include "ui/Badge.h"
#include "ui/ContextGauge.h"
#include "ui/JumpButton.h"
#include "ui/ProcessChip.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

SessionRow::SessionRow(AppState& state, const SessionInfo& session, QWidget* parent)
    : QWidget(parent), state_(state), session_(session) {
  setCursor(Qt::PointingHandCursor);
  chip_ = new ProcessChip(std::nullopt, this);
  model_ = new Badge(QString(), this);
  project_ = new Badge(QString(), this);
  branch_ = new Badge(QString(), this);
  branch_->hide();
  context_ = new ContextGauge(false, this);
  age_ = new TextLabel(QString(), Theme::font(11), Theme::textTertiary(), TextLabel::Mode::Natural, this);
  jump_ = new JumpButton(
      [this] {
        const SessionInfo s = session_;
        state_.jump(s);
      },
      this);
}

void SessionRow::refreshBadges() {
  chip_->setProcess(session_.process);
  model_->setText(QString::fromStdString(session_.modelBadge));
  project_->setText(QString::fromStdString(session_.projectName));
  branch_->setVisible(session_.branch.has_value());
  // A long branch name must not push the row's other parts out.
  if (session_.branch) branch_->setText(QString::fromStdString(Text::truncateWithEllipsis(*session_.branch, 24)));
  context_->setContext(isRunning(session_) ? session_.contextTokens : std::nullopt,
                       state_.settings().contextWindow);
}

bool SessionRow::isRunning(const SessionInfo& session) {
  return session.process || session.status == SessionStatus::working || session.status == SessionStatus::waiting;
}

void SessionRow::refreshAge() { age_->setText(ageText(session_, state_.now())); }

QString SessionRow::ageText(const SessionInfo& session, double now) {
  return QString::fromStdString(TimeFormat::age(now - session.lastActivityAt));
}

void SessionRow::setSession(const SessionInfo& session) {
  if (!(session == session_)) {
    session_ = session;
    refresh();
  }
  refreshAge();
}

// The keyboard's place in the list, drawn around the row (rows have no fill of their own).
void SessionRow::paintEvent(QPaintEvent*) {
  if (!hasFocus()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Theme::accentBlue(), 2));
  p.setBrush(Theme::withOpacity(Theme::accentBlue(), 0.08));
  p.drawRoundedRect(QRectF(rect()).adjusted(-5, -3, 5, 3).intersected(QRectF(rect())).adjusted(1, 1, -1, -1), 8, 8);
}

void SessionRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return event->ignore();
  pressed_ = true;
  event->accept();
}

void SessionRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return event->ignore();
  pressed_ = false;
  event->accept();
  if (rect().contains(event->position().toPoint())) state_.toggleSelection(session_.id);
}

// The first click of a double click has already toggled the selection; the
// second one raises the terminal and its release is not a click of its own.
void SessionRow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return event->ignore();
  pressed_ = false;
  event->accept();
  const SessionInfo session = session_;
  state_.jump(session);
}

}  // namespace qs
