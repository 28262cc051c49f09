#include "ui/SymbolView.h"

#include <QPainter>

#include <cmath>

#include "ui/Theme.h"

namespace qs {

SymbolView::SymbolView(const QString& name, double points, const QColor& color, QWidget* parent)
    : QWidget(parent), name_(name), points_(points), color_(color) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize SymbolView::sizeHint() const {
  const int side = int(std::ceil(points_));
  return {side, side};
}

void SymbolView::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  update();
}

void SymbolView::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double side = points_;
  Theme::drawSymbol(p, name_, QRectF((width() - side) / 2, (height() - side) / 2, side, side), color_);
}

}  // namespace qs
