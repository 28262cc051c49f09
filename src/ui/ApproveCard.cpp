#include "ui/ApproveCard.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "app/AppState.h"
#include "ui/Badge.h"
#include "ui/CardLayout.h"
#include "ui/PlanTextView.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {

using CardLayout::row;
using CardLayout::wrapped;

namespace {

QString caption(const PermissionRequest& r) {
  if (r.hook && r.hook->isQuestion()) return QStringLiteral("Claude asks");
  if (r.hook && r.hook->isPlan()) return QStringLiteral("Plan ready for review");
  return QStringLiteral("Permission");
}

}  // namespace

ApproveCard::ApproveCard(AppState& state, const PermissionRequest& request, QWidget* parent)
    : Surface(Qt::transparent, 12, parent),
      state_(state),
      request_(request),
      frame_(this, Theme::accentOrange(), 0.4, QStringLiteral("shield.lefthalf.filled"), caption(request)) {
  badge_ = new Badge(QString(), this);
  frame_.header()->addWidget(badge_, 0, Qt::AlignVCenter);
  close_ = new CardButton(Qt::transparent, 0, this);
  close_->setToolTip(QStringLiteral("Dismiss: answer in the terminal"));
  row(close_, 0)->addWidget(new SymbolView(QStringLiteral("xmark"), 9, Theme::textTertiary(), close_), 0,
                            Qt::AlignCenter);
  close_->setFixedSize(16, 16);
  frame_.header()->addWidget(close_, 0, Qt::AlignVCenter);
  connect(close_, &ClickableSurface::clicked, this, [this] {
    if (!clickable()) return;
    const PermissionRequest r = request_;
    state_.dismissPermission(r);
  });

  sessionTitle_ = new TextLabel(QString(), Theme::font(12, QFont::DemiBold), Theme::textPrimary(),
                                TextLabel::Mode::Elided, this);
  frame_.column()->addWidget(sessionTitle_);
  tool_ = new TextLabel(QString(), Theme::font(11.5, QFont::Medium, true), Theme::accentOrange(),
                        TextLabel::Mode::Elided, this);
  frame_.column()->addWidget(tool_);
  message_ = wrapped(QString(), Theme::font(12, QFont::Medium), Theme::textPrimary(), this);
  frame_.column()->addWidget(message_);
  answers_ = new QWidget(this);
  answersLayout_ = new QVBoxLayout(answers_);
  answersLayout_->setContentsMargins(0, 0, 0, 0);
  answersLayout_->setSpacing(8);
  frame_.column()->addWidget(answers_);
  hint_ = new TextLabel(QString(), Theme::font(10), Theme::textTertiary(), TextLabel::Mode::Elided, this);
  frame_.column()->addWidget(hint_);
  setRequest(request);
}

bool ApproveCard::clickable() const {
  return request_.answerable() && (!changed_.isValid() || changed_.elapsed() >= kSettleMs);
}

std::string ApproveCard::shapeKey() const {
  std::string key = request_.viaHook() ? "hook:" : "inbox:";
  if (request_.outcome) return key + "settled";
  if (request_.awaitingConfirmation) return key + "sent";
  if (request_.notTaken) return key + "not-taken";
  if (request_.hook) {
    key += request_.hook->toolName;
    for (const auto& s : request_.hook->suggestions) key += "|" + s.json;
    for (const auto& q : request_.hook->questions) {
      key += "|" + q.question + (q.multiSelect ? "*" : "");
      for (const auto& o : q.options) key += "/" + o;
    }
  }
  return key;
}

void ApproveCard::setRequest(const PermissionRequest& request) {
  const bool changedOwner = request.id != request_.id || !(request.hook == request_.hook);
  request_ = request;
  const auto& sessions = state_.sessions();
  auto asking = std::find_if(sessions.begin(), sessions.end(),
                             [&](const SessionInfo& s) { return s.sessionId == request.sessionId; });
  const bool known = asking != sessions.end();
  sessionTitle_->setVisible(known);
  badge_->setVisible(known);
  if (known) {
    sessionTitle_->setText(QString::fromStdString(asking->title));
    badge_->setText(QString::fromStdString(asking->projectName));
  }
  frame_.caption()->setText(caption(request));
  const bool question = request.hook && request.hook->isQuestion();
  tool_->setVisible(request.tool.has_value() && !question);
  if (request.tool) tool_->setText(QString::fromStdString(*request.tool));
  message_->setVisible(!question);
  message_->setText(QString::fromStdString(request.message));
  close_->setVisible(request.answerable());
  const std::string shape = shapeKey();
  if (shape != shape_ || changedOwner) {
    shape_ = shape;
    if (changedOwner || buttons_.empty()) changed_.start();
    rebuildAnswers();
  }
  hint_->setText(hintText());

  // "Allow Bash(rm -rf build) for Clean rebuild": what a screen reader says for each button.
  const QString subject = request.tool ? QString::fromStdString(*request.tool) : QStringLiteral("this request");
  const QString owner = known ? QStringLiteral(" for ") + QString::fromStdString(asking->title) : QString();
  const bool permission = !(request.hook && (request.hook->isQuestion() || request.hook->isPlan()));
  for (CardButton* b : buttons_) {
    const QString title = b->title() ? b->title()->text() : QString();
    // An Always button already says what it grants.
    const bool grant = title.startsWith(QStringLiteral("Always")) || title.startsWith(QStringLiteral("Allow all"));
    b->setAccessibleName(permission && !grant ? title + QLatin1Char(' ') + subject + owner : title + owner);
  }
  close_->setAccessibleName(QStringLiteral("Dismiss ") + subject + owner);
  setAccessibleName(caption(request) + QStringLiteral(" request: ") + subject + owner);
  setAccessibleDescription(QString::fromStdString(request.message));
  hint_->setAccessibleName(hint_->text());
}

QString ApproveCard::hintText() const {
  if (request_.outcome) return QString::fromStdString(*request_.outcome);
  if (request_.awaitingConfirmation) return QStringLiteral("Sent to Claude Code…");
  if (request_.notTaken) return QStringLiteral("Claude Code did not take this answer: answer in the terminal");
  if (request_.viaHook()) return QStringLiteral("Answers through Claude Code");
  return QStringLiteral("Answers by typing into the terminal");
}

CardButton* ApproveCard::makeButton(const QString& title, const QColor& color, QWidget* parent) {
  auto* button = new CardButton(Theme::withOpacity(color, 0.12), 7, parent);
  auto* label = new TextLabel(title, Theme::font(11, QFont::DemiBold), color, TextLabel::Mode::Elided, button);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  row(button, 0, QMargins(6, 6, 6, 6))->addWidget(label, 1, Qt::AlignCenter);
  button->setTitle(label);
  button->setToolTip(title);
  button->setAccessibleName(title);
  button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  buttons_.push_back(button);
  return button;
}

void ApproveCard::addButtonRow(const std::vector<Choice>& choices) {
  auto* line = new QWidget(answers_);
  auto* layout = row(line, 8);
  for (const Choice& c : choices) {
    CardButton* button = makeButton(c.title, c.color, line);
    layout->addWidget(button, 1);
    connect(button, &ClickableSurface::clicked, this, [this, action = c.action] {
      if (clickable()) action();
    });
  }
  answersLayout_->addWidget(line);
}

void ApproveCard::rebuildAnswers() {
  // A card that is answered keeps its height: the cards below must not move
  // up under the pointer.
  const int kept = answers_->isVisible() && !buttons_.empty() ? answers_->height() : 0;
  buttons_.clear();
  fields_.clear();
  chosen_.clear();
  while (QLayoutItem* item = answersLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  plan_ = nullptr;
  if (!request_.answerable()) {
    answers_->setFixedHeight(kept);
    answers_->setVisible(kept > 0);
    return;
  }
  answers_->setMinimumHeight(0);
  answers_->setMaximumHeight(QWIDGETSIZE_MAX);
  answers_->setVisible(true);

  const PermissionRequest& r = request_;
  // A copy per click: the answer may replace this card's request.
  auto respond = [this](AppState::Verdict verdict, std::size_t suggestion = 0) {
    return [this, verdict, suggestion] {
      const PermissionRequest copy = request_;
      state_.respond(copy, verdict, suggestion);
    };
  };
  if (r.hook && r.hook->isQuestion()) return buildQuestions();
  if (r.hook && r.hook->isPlan()) {
    if (r.hook->plan) {
      plan_ = new PlanTextView(answers_);
      plan_->setPlan(QString::fromStdString(*r.hook->plan));
      answersLayout_->addWidget(plan_);
    }
    addButtonRow({{QStringLiteral("Approve"), Theme::accentGreen(), respond(AppState::Verdict::allow)},
                  {QStringLiteral("Keep planning"), Theme::accentBlue(), respond(AppState::Verdict::deny)}});
    return;
  }
  addButtonRow({{QStringLiteral("Allow"), Theme::accentGreen(), respond(AppState::Verdict::allow)},
                {QStringLiteral("Deny"), Theme::warningRed(), respond(AppState::Verdict::deny)}});
  if (r.hook) {
    // "Always" grants exactly what one suggestion says, so each has its own button.
    for (std::size_t i = 0; i < r.hook->suggestions.size(); ++i)
      addButtonRow({{QString::fromStdString(r.hook->suggestions[i].title), Theme::accentBlue(),
                     respond(AppState::Verdict::always, i)}});
  }
}

void ApproveCard::buildQuestions() {
  const auto& questions = request_.hook->questions;
  // One plain choice answers at once; several questions or choices are gathered first.
  const bool direct = questions.size() == 1 && !questions[0].multiSelect;
  for (std::size_t q = 0; q < questions.size(); ++q) {
    const HookQuestion& question = questions[q];
    auto* title = wrapped(QString::fromStdString(question.question), Theme::font(13, QFont::DemiBold),
                          Theme::textPrimary(), answers_);
    answersLayout_->addWidget(title);
    for (std::size_t o = 0; o < question.options.size(); ++o) {
      auto* button = new CardButton(Theme::cardBackground(), 8, answers_);
      auto* layout = row(button, 8, QMargins(10, 7, 10, 7));
      auto* number = new TextLabel(QString::number(int(o) + 1), Theme::font(10, QFont::DemiBold, true),
                                   Theme::accentCyan(), TextLabel::Mode::Natural, button);
      number->setAttribute(Qt::WA_TransparentForMouseEvents);
      auto* text = wrapped(QString::fromStdString(question.options[o]), Theme::font(12, QFont::Medium),
                           Theme::textPrimary(), button);
      text->setAttribute(Qt::WA_TransparentForMouseEvents);
      if (!question.descriptions[o].empty()) button->setToolTip(QString::fromStdString(question.descriptions[o]));
      button->setTitle(text);
      button->setAccessibleName(QString::fromStdString(question.options[o]));
      layout->addWidget(number, 0, Qt::AlignTop);
      layout->addWidget(text, 1);
      answersLayout_->addWidget(button);
      buttons_.push_back(button);
      connect(button, &ClickableSurface::clicked, this, [this, q, o, direct] {
        if (!clickable()) return;
        auto& picked = chosen_[q];
        const bool multi = request_.hook->questions[q].multiSelect;
        auto at = std::find(picked.begin(), picked.end(), o);
        if (multi && at != picked.end()) picked.erase(at);
        else if (multi) picked.push_back(o);
        else picked = {o};
        if (direct) return submitQuestions();
        // Show the choice: a picked option is drawn in the accent colour.
        for (CardButton* b : buttons_) {
          if (!b->property("option").isValid() || b->property("question").toULongLong() != q) continue;
          const bool on = std::find(picked.begin(), picked.end(), b->property("option").toULongLong()) != picked.end();
          b->setFill(on ? Theme::withOpacity(Theme::accentCyan(), 0.25) : Theme::cardBackground());
        }
      });
      button->setProperty("question", qulonglong(q));
      button->setProperty("option", qulonglong(o));
    }
    auto* field = new QLineEdit(answers_);
    field->setPlaceholderText(QStringLiteral("Or type your own answer"));
    field->setAccessibleName(QStringLiteral("Own answer to: ") + QString::fromStdString(question.question));
    answersLayout_->addWidget(field);
    fields_.push_back(field);
    connect(field, &QLineEdit::returnPressed, this, [this] {
      if (clickable()) submitQuestions();
    });
  }
  if (!direct)
    addButtonRow({{QStringLiteral("Answer"), Theme::accentGreen(), [this] { submitQuestions(); }}});
}

void ApproveCard::submitQuestions() {
  const auto& questions = request_.hook->questions;
  std::map<std::string, std::string> answers;
  for (std::size_t q = 0; q < questions.size(); ++q) {
    const std::string own = q < fields_.size() ? fields_[q]->text().trimmed().toStdString() : std::string();
    if (!own.empty()) {
      answers[questions[q].question] = own;
      continue;
    }
    std::string joined;
    auto picked = chosen_[q];
    std::sort(picked.begin(), picked.end());
    for (std::size_t index : picked) {
      if (!joined.empty()) joined += ", ";
      joined += questions[q].options[index];
    }
    if (joined.empty()) return;  // every question needs its answer
    answers[questions[q].question] = joined;
  }
  const PermissionRequest copy = request_;
  state_.answerQuestion(copy, answers);
}

}  // namespace qs
