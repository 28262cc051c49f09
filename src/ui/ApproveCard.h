#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "core/NotificationWatcher.h"
#include "ui/CardButton.h"
#include "ui/RequestCardFrame.h"
#include "ui/Surface.h"

class QLineEdit;
class QVBoxLayout;

namespace qs {

class AppState;
class Badge;
class PlanTextView;
class TextLabel;

// A pending request that Claude Code waits on, answered from its buttons.
// Through the hook channel: Allow, one Always button per suggestion the
// request carries (each names what it grants) and Deny; a question's options
// (with a text field for an answer of one's own); a plan's Approve and Keep
// planning. Through the inbox: Allow (types 1) and Deny (presses Escape).
// It says who asks (the session's title and project) and the tool with its
// argument. Once answered it stays where it is, unclickable, showing what
// happened; a card whose request just changed ignores clicks for a moment,
// so a click always answers what was under the pointer when it was aimed.
class ApproveCard : public Surface {
  Q_OBJECT

 public:
  // Clicks within this long after the card's request changed are ignored.
  static constexpr int kSettleMs = 500;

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
  // How an answer goes (through Claude Code, or typed), or what happened.
  TextLabel* hint() const { return hint_; }
  CardButton* closeButton() const { return close_; }
  // The answer buttons shown now, in order: Allow, Always…, Deny; a
  // question's options (then Answer, for several questions or choices); a
  // plan's Approve and Keep planning. Empty once the request is settled.
  const std::vector<CardButton*>& buttons() const { return buttons_; }
  // A question's own-answer fields, one per question.
  const std::vector<QLineEdit*>& answerFields() const { return fields_; }

 private:
  struct Choice {
    QString title;
    QColor color;
    std::function<void()> action;
  };
  void rebuildAnswers();
  void addButtonRow(const std::vector<Choice>& choices);
  CardButton* makeButton(const QString& title, const QColor& color, QWidget* parent);
  void buildQuestions();
  void submitQuestions();
  bool clickable() const;
  QString hintText() const;
  // What decides the shape of the answer area: a change rebuilds it.
  std::string shapeKey() const;

  AppState& state_;
  PermissionRequest request_;
  RequestCardFrame frame_;
  Badge* badge_;
  CardButton* close_;
  TextLabel* sessionTitle_;
  TextLabel* tool_;
  TextLabel* message_;
  PlanTextView* plan_ = nullptr;
  QWidget* answers_;
  QVBoxLayout* answersLayout_;
  TextLabel* hint_;
  std::vector<CardButton*> buttons_;
  std::vector<QLineEdit*> fields_;
  std::map<std::size_t, std::vector<std::size_t>> chosen_;  // question -> option indices
  std::string shape_;
  QElapsedTimer changed_;
};

}  // namespace qs
