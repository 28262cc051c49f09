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

// A session that has just finished; a click raises its terminal.
class CompletionCard : public ClickableSurface {
  Q_OBJECT

 public:
  CompletionCard(AppState& state, const SessionInfo& session, QWidget* parent = nullptr);
  void setSession(const SessionInfo& session);

  TextLabel* titleLabel() const { return title_; }
  TextLabel* subtitle() const { return subtitle_; }
  Badge* projectBadge() const { return badge_; }

 private:
  AppState& state_;
  SessionInfo session_;
  TextLabel* title_;
  TextLabel* subtitle_;
  Badge* badge_;
};

}  // namespace qs
