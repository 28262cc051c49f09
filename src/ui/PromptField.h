#pragma once

#include <QLineEdit>

namespace qs {

// The prompt field: asks the panel for keyboard focus on a press (the
// panel normally refuses it) and reports focus changes. Escape lets go.
class PromptField : public QLineEdit {
  Q_OBJECT

 public:
  explicit PromptField(QWidget* parent = nullptr);

 signals:
  void focusChanged(bool focused);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace qs
