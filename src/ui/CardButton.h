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

// A chrome-less button whose label is a row of its own widgets.
class CardButton : public ClickableSurface {
  Q_OBJECT

 public:
  CardButton(const QColor& fill, double radius, QWidget* parent = nullptr);
  // The button's title (the option text, "Allow", ...).
  TextLabel* title() const { return title_; }
  void setTitle(TextLabel* title) { title_ = title; }

 private:
  TextLabel* title_ = nullptr;
};

}  // namespace qs
