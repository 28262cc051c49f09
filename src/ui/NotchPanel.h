#pragma once

#include <QWidget>

#include <functional>

namespace qs {

// The panel window: frameless, above everything, on every desktop, out of
// the task bar and pager, never activated by showing it. Reports pointer
// entry and exit.
class NotchPanel : public QWidget {
  Q_OBJECT

 public:
  NotchPanel();
  std::function<void(bool inside)> onHover;
  std::function<void(bool active)> onActiveChanged;

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  bool event(QEvent* event) override;
};

}  // namespace qs
