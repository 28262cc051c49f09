#include "ui/Badge.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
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
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  // It takes the pointer for its tooltip (the whole text of a cut one); presses go on to the row.
  setToolTip(text);
}

void Badge::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setToolTip(text);
  updateGeometry();
  update();
}

QSize Badge::sizeHint() const {
  QFontMetricsF fm(badgeFont());
  return {int(std::ceil(fm.horizontalAdvance(text_))) + 16, int(std::ceil(fm.height())) + 6};
}

QSize Badge::minimumSizeHint() const {
  const QSize natural = sizeHint();
  return {std::min(natural.width(), kMinimumWidth), natural.height()};
}

QString Badge::shownText() const {
  return QFontMetricsF(badgeFont()).elidedText(text_, Qt::ElideRight, std::max(0, width() - 16));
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
  p.drawText(QPointF(8, (height() - fm.height()) / 2 + fm.ascent()), shownText());
}

}  // namespace qs
