#include "ui/RootView.h"

#include <QPainter>
#include <QRegion>

#include "app/AppState.h"
#include "ui/CollapsedBar.h"
#include "ui/ExpandedPanel.h"
#include "ui/Theme.h"

namespace qs {

RootView::RootView(AppState& state, const NotchMetrics& metrics, std::shared_ptr<CardSlots> cards,
                   QWidget* parent)
    : QWidget(parent), state_(state), metrics_(metrics) {
  bar_ = new CollapsedBar(state, metrics, this);
  panel_ = new ExpandedPanel(state, metrics, std::move(cards), this);
  connect(&state, &AppState::expandedChanged, this, &RootView::switchMode);
  connect(panel_, &ExpandedPanel::panelHeightChanged, this, &RootView::layoutChildren);
  switchMode();
}

void RootView::setClipWindowToShape(bool clip) {
  clip_ = clip;
  layoutChildren();
}

QRect RootView::barRect() const {
  const int w = int(metrics_.collapsedWidth(state_.settings().wingWidth));
  return QRect((width() - w) / 2, 0, w, int(metrics_.barHeight));
}

QRect RootView::panelRect() const {
  return QRect((width() - ExpandedPanel::kWidth) / 2, 0, ExpandedPanel::kWidth, panel_->panelHeight());
}

QPainterPath RootView::visibleShape() const {
  // While the window animates, the shape grows with it.
  if (state_.expanded())
    return Theme::roundedShape(QRectF(panelRect().intersected(rect())), metrics_.hasNotch ? 0 : 14, 22);
  return Theme::roundedShape(QRectF(barRect().intersected(rect())), metrics_.hasNotch ? 0 : 10, 10);
}

void RootView::switchMode() {
  const bool expanded = state_.expanded();
  bar_->setVisible(!expanded);
  panel_->setVisible(expanded);
  layoutChildren();
}

void RootView::layoutChildren() {
  bar_->setGeometry(barRect());
  panel_->setGeometry(panelRect());
  if (clip_ && window()) {
    window()->setMask(QRegion(visibleShape().toFillPolygon().toPolygon()));
  }
  update();
}

void RootView::resizeEvent(QResizeEvent*) { layoutChildren(); }

void RootView::paintEvent(QPaintEvent*) {
  if (clip_ || !state_.expanded()) return;
  // A soft shadow under the open panel: black at 55 %, 14 points of blur, 6 down.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF base = QRectF(panelRect()).translated(0, 6);
  const int steps = 14;
  for (int i = steps; i >= 1; --i) {
    const double spread = i;
    const double alpha = 0.55 * (1.0 - double(i) / (steps + 1)) / steps * 2.2;
    p.setBrush(Theme::withOpacity(Qt::black, std::min(alpha, 1.0)));
    p.drawPath(Theme::roundedShape(base.adjusted(-spread, -spread, spread, spread), 0, 22 + spread));
  }
}

}  // namespace qs
