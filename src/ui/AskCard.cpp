#include "ui/AskCard.h"

#include <QEvent>

#include "ui/ApproveCard.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/AppState.h"
#include "ui/Badge.h"
#include "ui/InlineMarkdown.h"
#include "ui/SessionDetailView.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

#include "ui/CardLayout.h"

namespace qs {

using CardLayout::row;
using CardLayout::wrapped;

AskCard::AskCard(AppState& state, const SessionInfo& session, const AskQuestion& ask, QWidget* parent)
    : Surface(Qt::transparent, 12, parent),
      state_(state),
      session_(session),
      ask_(ask),
      frame_(this, Theme::accentCyan(), 0.35, QStringLiteral("bubble.left.fill"), QStringLiteral("Claude asks")) {
  badge_ = new Badge(QString::fromStdString(session.projectName), this);
  frame_.header()->addWidget(badge_, 0, Qt::AlignVCenter);
  question_ = wrapped(QString::fromStdString(ask.question), Theme::font(13, QFont::DemiBold), Theme::textPrimary(), this);
  frame_.column()->addWidget(question_);
  optionBox_ = new QWidget(this);
  optionLayout_ = new QVBoxLayout(optionBox_);
  optionLayout_->setContentsMargins(0, 0, 0, 0);
  optionLayout_->setSpacing(8);
  frame_.column()->addWidget(optionBox_);
  more_ = new TextLabel(QString(), Theme::font(11, QFont::Medium), Theme::textSecondary(), TextLabel::Mode::Elided,
                        this);
  frame_.column()->addWidget(more_);
  // A click on "+N more options" shows them all on the card.
  more_->setCursor(Qt::PointingHandCursor);
  more_->installEventFilter(this);
  hint_ = new TextLabel(QString(), Theme::font(10), Theme::textTertiary(), TextLabel::Mode::Elided, this);
  frame_.column()->addWidget(hint_);
  rebuildOptions();
  refreshHint();
  changed_.start();
}

QString AskCard::hintText(const AnswerRoute& route) { return QString::fromStdString(route.hint()); }

QString AskCard::moreOptionsText(std::size_t optionCount) {
  if (optionCount <= kMaxOptions) return {};
  const std::size_t more = optionCount - kMaxOptions;
  return more == 1 ? QStringLiteral("+1 more option — show it")
                   : QStringLiteral("+%1 more options — show them").arg(more);
}

void AskCard::setSession(const SessionInfo& session, const AskQuestion& ask) {
  session_ = session;
  badge_->setText(QString::fromStdString(session.projectName));
  question_->setText(QString::fromStdString(ask.question));
  if (!(ask == ask_)) {
    ask_ = ask;
    answered_ = false;
    showAll_ = false;
    changed_.start();
    rebuildOptions();
  } else {
    refreshAccessibleNames();
  }
  // Ask for the route again only when the process or its terminal changed, the
  // card was folded away, or the last answer was not final yet.
  if (hintStale_ || !hintSettled_ || routeKey(session) != hintRoute_) refreshHint();
}

AskCard::RouteKey AskCard::routeKey(const SessionInfo& session) {
  if (!session.process) return std::nullopt;
  return std::make_tuple(session.process->pid, session.process->terminalPid, session.process->tty,
                         session.processExact);
}

// The answer route is a question to the window system and tmux: ask it only
// while the hint can be seen, not at every scan of a folded panel.
void AskCard::refreshHint() {
  hintStale_ = !isVisible();
  if (hintStale_) return;
  hintRoute_ = routeKey(session_);
  const AnswerRoute route = state_.answerRoute(session_);
  hintSettled_ = route.settled();
  hint_->setText(hintText(route));
}

void AskCard::showEvent(QShowEvent* event) {
  Surface::showEvent(event);
  if (hintStale_) refreshHint();
}

// The route may change while the card is out of sight; look again when it shows.
void AskCard::hideEvent(QHideEvent* event) {
  Surface::hideEvent(event);
  hintStale_ = true;
}

void AskCard::refreshAccessibleNames() {
  const QString owner = QStringLiteral(" for ") + QString::fromStdString(session_.title);
  for (std::size_t i = 0; i < options_.size(); ++i)
    options_[i]->setAccessibleName(QStringLiteral("Answer %1, %2,").arg(i + 1).arg(QString::fromStdString(ask_.options[i])) +
                                   owner);
  setAccessibleName(QStringLiteral("Claude asks") + owner + QStringLiteral(": ") + QString::fromStdString(ask_.question));
}

TextLabel* AskCard::optionNumber(std::size_t index) const {
  return index < numbers_.size() ? numbers_[index] : nullptr;
}

void AskCard::rebuildOptions() {
  for (CardButton* b : options_) {
    optionLayout_->removeWidget(b);
    b->hide();
    b->deleteLater();
  }
  options_.clear();
  numbers_.clear();
  const std::size_t shown = showAll_ ? ask_.options.size() : std::min(kMaxOptions, ask_.options.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const int number = int(i) + 1;
    auto* button = new CardButton(Theme::cardBackground(), 8, optionBox_);
    auto* layout = row(button, 8, QMargins(10, 7, 10, 7));
    auto* pill = new Surface(Theme::withOpacity(Theme::accentCyan(), 0.15), 4, button);
    auto* pillLayout = row(pill, 0, QMargins(6, 2, 6, 2));
    auto* digits = new TextLabel(QString::number(number), Theme::font(10, QFont::DemiBold, true),
                                 Theme::accentCyan(), TextLabel::Mode::Natural, pill);
    pillLayout->addWidget(digits);
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pill->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* text = wrapped(QString::fromStdString(ask_.options[i]), Theme::font(12, QFont::Medium),
                         Theme::textPrimary(), button);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setTitle(text);
    layout->addWidget(pill, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    layout->addStretch(0);
    connect(button, &ClickableSurface::clicked, this, [this, number] {
      // A card that just changed may be another question than the one aimed at.
      if (answered_ || (changed_.isValid() && changed_.elapsed() < ApproveCard::kSettleMs)) return;
      answered_ = true;
      const SessionInfo session = session_;  // the answer may replace this card
      state_.answer(number, session);
    });
    optionLayout_->addWidget(button);
    options_.push_back(button);
    numbers_.push_back(digits);
  }
  refreshAccessibleNames();
  const QString more = moreOptionsText(ask_.options.size());
  more_->setText(more);
  more_->setVisible(!more.isEmpty() && !showAll_);
}

bool AskCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == more_ && event->type() == QEvent::MouseButtonRelease && !showAll_) {
    showAll_ = true;
    rebuildOptions();
    return true;
  }
  return Surface::eventFilter(watched, event);
}

}  // namespace qs
