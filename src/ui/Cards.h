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

// A question Claude Code put to the user, with up to four options; a click
// answers through AppState (typed into the terminal, else the terminal is raised).
class AskCard : public Surface {
  Q_OBJECT

 public:
  AskCard(AppState& state, const SessionInfo& session, const AskQuestion& ask, QWidget* parent = nullptr);
  void setSession(const SessionInfo& session, const AskQuestion& ask);

  static constexpr std::size_t kMaxOptions = 4;
  static QString hintText(const AnswerRoute& route);
  // What stands for the options beyond the first four; empty when none are left out.
  static QString moreOptionsText(std::size_t optionCount);

  const RequestCardFrame& frame() const { return frame_; }
  TextLabel* questionLabel() const { return question_; }
  Badge* projectBadge() const { return badge_; }
  const std::vector<CardButton*>& optionButtons() const { return options_; }
  // The number pill's label of an option button.
  TextLabel* optionNumber(std::size_t index) const;
  // Under the buttons, only when options are left out.
  TextLabel* moreOptions() const { return more_; }
  TextLabel* hint() const { return hint_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // What the answer route depends on: the process and its terminal, not its CPU share.
  using RouteKey =
      std::optional<std::tuple<std::int32_t, std::optional<std::int32_t>, std::optional<std::string>, bool>>;
  static RouteKey routeKey(const SessionInfo& session);
  void rebuildOptions();
  void refreshHint();

  AppState& state_;
  SessionInfo session_;
  AskQuestion ask_;
  RequestCardFrame frame_;
  Badge* badge_;
  TextLabel* question_;
  QWidget* optionBox_;
  QVBoxLayout* optionLayout_;
  std::vector<CardButton*> options_;
  std::vector<TextLabel*> numbers_;
  TextLabel* more_;
  TextLabel* hint_;
  bool hintStale_ = true;
  RouteKey hintRoute_;
  bool hintSettled_ = false;
};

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
