#include "ui/ClickableSurface.h"

#include <QMouseEvent>

namespace qs {

ClickableSurface::ClickableSurface(const QColor& fill, double radius, QWidget* parent)
    : Surface(fill, radius, parent) {
  setCursor(Qt::PointingHandCursor);
}

void ClickableSurface::click() {
  if (isEnabled()) emit clicked();
}

void ClickableSurface::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return event->ignore();
  pressed_ = true;
  event->accept();
}

void ClickableSurface::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return event->ignore();
  pressed_ = false;
  event->accept();
  if (rect().contains(event->position().toPoint())) emit clicked();
}

// A double click on a button is two presses of it, not a gesture of the row behind.
void ClickableSurface::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

}  // namespace qs
