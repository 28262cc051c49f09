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

void SessionRow::refreshAge() {
  age_->setText(ageText(session_, state_.now()));
  refreshAccessibleName();
}

void SessionRow::refreshAccessibleName() {
  const SessionInfo& s = session_;
  QString name = QString::fromStdString(s.title) + QStringLiteral(", ") +
                 QString::fromStdString(s.stoppedWithError() ? std::string("stopped with an error") : rawValue(s.status)) +
                 QStringLiteral(", ") + QString::fromStdString(s.projectName);
  if (s.branch) name += QStringLiteral(" on ") + QString::fromStdString(*s.branch);
  name += QStringLiteral(", ") + age_->text();
  if (name != accessibleName()) setAccessibleName(name);
  const QString description = QString::fromStdString(s.errorText ? *s.errorText : s.activity.value_or(std::string()));
  if (description != accessibleDescription()) setAccessibleDescription(description);
  const QString jump = QStringLiteral("Jump to the terminal of ") + QString::fromStdString(s.title);
  if (jump != jump_->accessibleName()) jump_->setAccessibleName(jump);
}

void SessionRow::toggleSelected() { state_.toggleSelection(session_.id); }

QString SessionRow::ageText(const SessionInfo& session, double now) {
  return QString::fromStdString(TimeFormat::age(now - session.lastActivityAt));
}

void SessionRow::setSession(const SessionInfo& session) {
  if (!(session == session_)) {
    session_ = session;
    refresh();
  }
  // The age below names it too.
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
  if (rect().contains(event->position().toPoint())) toggleSelected();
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
