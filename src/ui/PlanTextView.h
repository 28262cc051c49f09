#pragma once

#include <tuple>

#include <QColor>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <vector>

#include "core/NotificationWatcher.h"
#include "core/SessionInfo.h"
#include "platform/AnswerRoute.h"
#include "ui/CardSlots.h"
#include "ui/ClickableSurface.h"
#include "ui/Surface.h"

class QHBoxLayout;
class QVBoxLayout;

namespace qs {

class AppState;
class Badge;
class SymbolView;
class TextLabel;

// The plan text: selectable, never editable, at most 200 points tall and
// scrolling beyond. A plain click (no selection made) is reported.
class PlanTextView : public QTextEdit {
  Q_OBJECT

 public:
  explicit PlanTextView(QWidget* parent = nullptr);
  void setPlan(const QString& markdown);
  const QString& plan() const { return plan_; }

  static constexpr int kMaxHeight = 200;
  // The full height of the text at the view's width.
  int contentHeight() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void clicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();
  QString plan_;
  QPoint pressAt_;
  bool pressed_ = false;
};

}  // namespace qs
