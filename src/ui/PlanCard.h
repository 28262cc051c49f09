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
#include "ui/PlanTextView.h"
#include "ui/RequestCardFrame.h"

class QHBoxLayout;
class QVBoxLayout;

namespace qs {

class AppState;
class Badge;
class SymbolView;
class TextLabel;

// A plan waiting for review; a click anywhere on it calls onJump.
class PlanCard : public ClickableSurface {
  Q_OBJECT

 public:
  PlanCard(const SessionInfo& session, const QString& plan, std::function<void()> onJump,
           QWidget* parent = nullptr);
  void setPlan(const SessionInfo& session, const QString& plan);

  const RequestCardFrame& frame() const { return frame_; }
  Badge* projectBadge() const { return badge_; }
  PlanTextView* planView() const { return text_; }
  Surface* planBox() const { return box_; }
  TextLabel* hint() const { return hint_; }

 private:
  std::function<void()> onJump_;
  RequestCardFrame frame_;
  Badge* badge_;
  Surface* box_;
  PlanTextView* text_;
  TextLabel* hint_;
};

}  // namespace qs
