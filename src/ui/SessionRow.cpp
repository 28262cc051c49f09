#include "ui/SessionRow.h"

#include <QMouseEvent>

#include "app/AppState.h"
#include "core/TimeFormat.h"

namespace qs {

SessionRow::SessionRow(AppState& state, const SessionInfo& session, QWidget* parent)
    : QWidget(parent), state_(state), session_(session) {
  setCursor(Qt::PointingHandCursor);
}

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
