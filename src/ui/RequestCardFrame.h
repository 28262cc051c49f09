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

// The outlined frame of the three request cards: a column with a header row
// of icon, caption, flexible space and an optional trailing item.
class RequestCardFrame {
 public:
  RequestCardFrame(Surface* card, const QColor& accent, double outlineOpacity, const QString& icon,
                   const QString& caption);
  QVBoxLayout* column() const { return column_; }
  QHBoxLayout* header() const { return header_; }
  TextLabel* caption() const { return caption_; }
  SymbolView* icon() const { return icon_; }
  QColor outline() const { return outline_; }

 private:
  QVBoxLayout* column_;
  QHBoxLayout* header_;
  TextLabel* caption_;
  SymbolView* icon_;
  QColor outline_;
};

}  // namespace qs
