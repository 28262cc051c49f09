#include "ui/ProgressBar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include "app/AppState.h"
#include "ui/Badge.h"
#include "ui/ContextGauge.h"
#include "ui/JumpButton.h"
#include "ui/ProcessChip.h"
#include "ui/Surface.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/PrimarySessionRow.h"

namespace qs {

ProgressBar::ProgressBar(double width, const QColor& tint, QWidget* parent)
    : QWidget(parent), tint_(tint) {
  setFixedSize(int(width), 4);
}

void ProgressBar::setFraction(double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (fraction == fraction_) return;
  fraction_ = fraction;
  update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::badgeBackground());
  p.drawRoundedRect(QRectF(rect()), 2, 2);
  if (fraction_ > 0) {
    p.setBrush(tint_);
    p.drawRoundedRect(QRectF(0, 0, std::max(4.0, width() * fraction_), height()), 2, 2);
  }
}

}  // namespace qs
