#include "ui/Surface.h"

#include <QPainter>

#include "ui/Theme.h"

namespace qs {

Surface::Surface(const QColor& fill, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius) {}

void Surface::setFill(const QColor& fill) {
  if (fill == fill_) return;
  fill_ = fill;
  update();
}

void Surface::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  update();
}

void Surface::setOutline(const QColor& color, double width) {
  outline_ = color;
  outlineWidth_ = width;
  update();
}

void Surface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double inset = outlineWidth_ / 2;
  QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  p.setPen(outlineWidth_ > 0 ? QPen(outline_, outlineWidth_) : QPen(Qt::NoPen));
  p.setBrush(fill_);
  p.drawRoundedRect(r, radius_, radius_);
  // Only cards and rows take the keyboard focus; the ring shows which one has it.
  if (hasFocus()) {
    p.setPen(QPen(Theme::accentBlue(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius_, radius_);
  }
}

}  // namespace qs
