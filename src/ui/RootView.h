#pragma once

#include <QPainterPath>
#include <QWidget>

#include <memory>

#include "core/NotchMetrics.h"

namespace qs {

class AppState;
class CardSlots;
class CollapsedBar;
class ExpandedPanel;

// The one view of the panel window: the collapsed bar, or the expanded
// panel with its margins, pinned to the top edge and centred.
class RootView : public QWidget {
  Q_OBJECT

 public:
  RootView(AppState& state, const NotchMetrics& metrics, std::shared_ptr<CardSlots> cards = nullptr,
           QWidget* parent = nullptr);

  // Without a compositor transparent pixels show black: clip the window to
  // the visible shape instead of painting a shadow.
  void setClipWindowToShape(bool clip);
  // The shape the user sees, in this view's coordinates.
  QPainterPath visibleShape() const;

  CollapsedBar* collapsedBar() const { return bar_; }
  ExpandedPanel* expandedPanel() const { return panel_; }
  const NotchMetrics& metrics() const { return metrics_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void layoutChildren();
  void switchMode();
  QRect barRect() const;
  QRect panelRect() const;

  AppState& state_;
  NotchMetrics metrics_;
  CollapsedBar* bar_;
  ExpandedPanel* panel_;
  bool clip_ = false;
};

}  // namespace qs
