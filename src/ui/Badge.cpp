#include "ui/Badge.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/Theme.h"

namespace qs {

namespace {
const QFont& badgeFont() {
  static const QFont f = Theme::font(11, QFont::Medium);
  return f;
}
}  // namespace

Badge::Badge(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Badge::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

QSize Badge::sizeHint() const {
  QFontMetricsF fm(badgeFont());
  return {int(std::ceil(fm.horizontalAdvance(text_))) + 16, int(std::ceil(fm.height())) + 6};
}

void Badge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::badgeBackground());
  p.drawRoundedRect(QRectF(rect()), 6, 6);
  p.setFont(badgeFont());
  p.setPen(Theme::textSecondary());
  QFontMetricsF fm(badgeFont());
  p.drawText(QPointF(8, (height() - fm.height()) / 2 + fm.ascent()), text_);
}

}  // namespace qs
