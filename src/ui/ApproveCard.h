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
#include "ui/CardButton.h"
#include "ui/RequestCardFrame.h"

class QHBoxLayout;
class QVBoxLayout;

namespace qs {

class AppState;
class Badge;
class SymbolView;
class TextLabel;

// A pending permission request: Allow, Always and Deny answer it by option
// number; the close button dismisses it unanswered. It says who asks (the
// session's title and project, found by the request's session id) and, when
// the request names it, the tool and its argument.
class ApproveCard : public Surface {
  Q_OBJECT

 public:
  ApproveCard(AppState& state, const PermissionRequest& request, QWidget* parent = nullptr);
  // Also re-reads the session from the state, whose title may have changed.
  void setRequest(const PermissionRequest& request);

  const RequestCardFrame& frame() const { return frame_; }
  const PermissionRequest& request() const { return request_; }
  // Hidden while no session of the list has the request's session id.
  TextLabel* sessionTitle() const { return sessionTitle_; }
  Badge* projectBadge() const { return badge_; }
  // Hidden when the request names no tool.
  TextLabel* toolLabel() const { return tool_; }
  TextLabel* message() const { return message_; }
  CardButton* closeButton() const { return close_; }
  // Allow, Always, Deny.
  const std::vector<CardButton*>& buttons() const { return buttons_; }

 private:
  AppState& state_;
  PermissionRequest request_;
  RequestCardFrame frame_;
  Badge* badge_;
  CardButton* close_;
  TextLabel* sessionTitle_;
  TextLabel* tool_;
  TextLabel* message_;
  std::vector<CardButton*> buttons_;
};

}  // namespace qs
