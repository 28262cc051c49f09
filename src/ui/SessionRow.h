#pragma once

#include <QWidget>

#include "core/SessionInfo.h"

namespace qs {

class AppState;

// What both session rows share: the session they show, updated in place,
// and the row gestures (a click toggles the detail view, a double click
// raises the terminal).
class SessionRow : public QWidget {
  Q_OBJECT

 public:
  SessionRow(AppState& state, const SessionInfo& session, QWidget* parent = nullptr);
  const SessionInfo& session() const { return session_; }
  // Redraws only what changed; the age text follows the clock on every call.
  void setSession(const SessionInfo& session);

  static QString ageText(const SessionInfo& session, double now);

 protected:
  virtual void refresh() = 0;
  virtual void refreshAge() = 0;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

  AppState& state_;
  SessionInfo session_;

 private:
  bool pressed_ = false;
};

}  // namespace qs
