#pragma once

#include "ui/Surface.h"

namespace qs {

// A Surface that acts as a chrome-less button: clicked() on a left-button
// release inside it.
class ClickableSurface : public Surface {
  Q_OBJECT

 public:
  explicit ClickableSurface(const QColor& fill, double radius, QWidget* parent = nullptr);
  // What a click does, for the keyboard and assistive technologies; nothing while disabled.
  void click();

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

}  // namespace qs
