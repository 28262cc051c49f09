#pragma once

#include <QElapsedTimer>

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
  const SessionInfo& session() const { return session_; }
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the answer route depends on: the process and its terminal, not its CPU share.
  using RouteKey =
      std::optional<std::tuple<std::int32_t, std::optional<std::int32_t>, std::optional<std::string>, bool>>;
  static RouteKey routeKey(const SessionInfo& session);
  void rebuildOptions();
  void refreshAccessibleNames();
  void refreshHint();

  AppState& state_;
  SessionInfo session_;
  AskQuestion ask_;
  // One answer per question: a double click must not type the digit twice.
  bool answered_ = false;
  bool showAll_ = false;  // "+N more options" was clicked
  // When the question last changed; clicks right after a change are ignored.
  QElapsedTimer changed_;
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

}  // namespace qs
