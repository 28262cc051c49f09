#pragma once

#include <QWidget>

#include "core/SessionInfo.h"

namespace qs {

class AppState;
class Badge;
class ContextGauge;
class JumpButton;
class ProcessChip;
class TextLabel;

// What both session rows share: the session they show, updated in place,
// and the row gestures (a click toggles the detail view, a double click
// raises the terminal).
class SessionRow : public QWidget {
  Q_OBJECT

 public:
  SessionRow(AppState& state, const SessionInfo& session, QWidget* parent = nullptr);
  const SessionInfo& session() const { return session_; }
  // What a click on the row does: shows or hides its detail view.
  void toggleSelected();
  // Redraws only what changed; the age text follows the clock on every call.
  void setSession(const SessionInfo& session);

  static QString ageText(const SessionInfo& session, double now);

  // The parts both rows end with; each row places them in its own layout.
  ProcessChip* chip() const { return chip_; }
  Badge* modelBadge() const { return model_; }
  Badge* projectBadge() const { return project_; }
  // The git branch, beside the project; hidden without one.
  Badge* branchBadge() const { return branch_; }
  // The context fill; shown only while the session runs.
  ContextGauge* contextGauge() const { return context_; }
  // Working, waiting, or with a `claude` process attached.
  static bool isRunning(const SessionInfo& session);
  TextLabel* ageLabel() const { return age_; }
  JumpButton* jumpButton() const { return jump_; }

 protected:
  virtual void refresh() = 0;
  // The process chip, the model, project and branch badges and the context fill.
  void refreshBadges();
  void refreshAge();
  void refreshAccessibleName();
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  AppState& state_;
  SessionInfo session_;

  ProcessChip* chip_;
  Badge* model_;
  Badge* project_;
  Badge* branch_;
  ContextGauge* context_;
  TextLabel* age_;
  JumpButton* jump_;

 private:
  bool pressed_ = false;
};

}  // namespace qs
