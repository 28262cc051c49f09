#include "ui/ContextGauge.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "core/TimeFormat.h"
#include "ui/Theme.h"

namespace qs {

namespace {

constexpr int kBarWidth = 34;
constexpr int kDetailedBarWidth = 90;
constexpr int kBarHeight = 4;
constexpr int kGap = 5;

const QFont& gaugeFont() {
  static const QFont f = Theme::font(10, QFont::Medium);
  return f;
}

}  // namespace

ContextGauge::ContextGauge(bool detailed, QWidget* parent) : QWidget(parent), detailed_(detailed) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Not transparent to the mouse: the tooltip needs the pointer's events, and
  // the presses it ignores still reach the row.
  hide();
}

double ContextGauge::fraction(long long tokens, double window) {
  const double w = window >= 1 ? window : 1;
  return std::max(0.0, double(tokens) / w);
}

QColor ContextGauge::colorFor(double f) { return f >= kWarningFraction ? Theme::warningRed() : Theme::accentCyan(); }

void ContextGauge::setContext(std::optional<long long> tokens, double window) {
  if (!tokens) {
    hide();
    return;
  }
  fraction_ = fraction(*tokens, window);
  const QString percent = QString::number(std::lround(fraction_ * 100)) + QLatin1Char('%');
  text_ = detailed_ ? QStringLiteral("Context %1 / %2 \u00B7 %3")
                          .arg(QString::fromStdString(TimeFormat::tokens(double(*tokens))),
                               QString::fromStdString(TimeFormat::tokens(window)), percent)
                    : percent;
  setToolTip(QStringLiteral("Context: %1 of %2 tokens")
                 .arg(QString::number(*tokens), QString::number(static_cast<long long>(window))));
  updateGeometry();
  update();
  show();
}

QSize ContextGauge::sizeHint() const {
  QFontMetricsF fm(gaugeFont());
  const int bar = detailed_ ? kDetailedBarWidth : kBarWidth;
  return {bar + kGap + int(std::ceil(fm.horizontalAdvance(text_))), int(std::ceil(fm.height())) + 2};
}

void ContextGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor tint = color();
  const int bar = detailed_ ? kDetailedBarWidth : kBarWidth;
  const QRectF track(0, (height() - kBarHeight) / 2.0, bar, kBarHeight);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::badgeBackground());
  p.drawRoundedRect(track, 2, 2);
  const double filled = std::min(1.0, fraction_);
  if (filled > 0) {
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(track.left(), track.top(), std::max(4.0, bar * filled), kBarHeight), 2, 2);
  }
  p.setFont(gaugeFont());
  p.setPen(fraction_ >= kWarningFraction ? tint : Theme::textTertiary());
  QFontMetricsF fm(gaugeFont());
  p.drawText(QPointF(bar + kGap, (height() - fm.height()) / 2 + fm.ascent()), text_);
}

}  // namespace qs
