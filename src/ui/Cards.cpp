#include "ui/Cards.h"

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

namespace qs {

namespace {

QHBoxLayout* row(QWidget* owner, int spacing, QMargins margins = {}) {
  auto* l = new QHBoxLayout(owner);
  l->setContentsMargins(margins);
  l->setSpacing(spacing);
  return l;
}

TextLabel* wrapped(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  return new TextLabel(text, font, color, TextLabel::Mode::Wrapped, parent);
}

}  // namespace

// ---- RequestCardFrame ------------------------------------------------------

RequestCardFrame::RequestCardFrame(Surface* card, const QColor& accent, double outlineOpacity,
                                   const QString& icon, const QString& caption)
    : outline_(Theme::withOpacity(accent, outlineOpacity)) {
  card->setOutline(outline_, 1);
  column_ = new QVBoxLayout(card);
  column_->setContentsMargins(10, 10, 10, 10);
  column_->setSpacing(8);
  header_ = new QHBoxLayout();
  header_->setContentsMargins(0, 0, 0, 0);
  header_->setSpacing(6);
  icon_ = new SymbolView(icon, 11, accent, card);
  caption_ = new TextLabel(caption, Theme::font(12, QFont::Bold), accent, TextLabel::Mode::Natural, card);
  header_->addWidget(icon_, 0, Qt::AlignVCenter);
  header_->addWidget(caption_, 0, Qt::AlignVCenter);
  header_->addStretch(1);
  column_->addLayout(header_);
}

CardButton::CardButton(const QColor& fill, double radius, QWidget* parent) : ClickableSurface(fill, radius, parent) {}

// ---- AskCard ----------------------------------------------------------------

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
  hint_ = new TextLabel(QString(), Theme::font(10), Theme::textTertiary(), TextLabel::Mode::Elided, this);
  frame_.column()->addWidget(hint_);
  rebuildOptions();
  refreshHint();
}

QString AskCard::hintText(const AnswerRoute& route) { return QString::fromStdString(route.hint()); }

QString AskCard::moreOptionsText(std::size_t optionCount) {
  if (optionCount <= kMaxOptions) return {};
  const std::size_t more = optionCount - kMaxOptions;
  return more == 1 ? QStringLiteral("+1 more option — answer in the terminal")
                   : QStringLiteral("+%1 more options — answer in the terminal").arg(more);
}

void AskCard::setSession(const SessionInfo& session, const AskQuestion& ask) {
  session_ = session;
  badge_->setText(QString::fromStdString(session.projectName));
  question_->setText(QString::fromStdString(ask.question));
  if (!(ask == ask_)) {
    ask_ = ask;
    rebuildOptions();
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
  const std::size_t shown = std::min(kMaxOptions, ask_.options.size());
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
      const SessionInfo session = session_;  // the answer may replace this card
      state_.answer(number, session);
    });
    optionLayout_->addWidget(button);
    options_.push_back(button);
    numbers_.push_back(digits);
  }
  const QString more = moreOptionsText(ask_.options.size());
  more_->setText(more);
  more_->setVisible(!more.isEmpty());
}

// ---- ApproveCard --------------------------------------------------------------

ApproveCard::ApproveCard(AppState& state, const PermissionRequest& request, QWidget* parent)
    : Surface(Qt::transparent, 12, parent),
      state_(state),
      request_(request),
      frame_(this, Theme::accentOrange(), 0.4, QStringLiteral("shield.lefthalf.filled"), QStringLiteral("Permission")) {
  badge_ = new Badge(QString(), this);
  frame_.header()->addWidget(badge_, 0, Qt::AlignVCenter);
  close_ = new CardButton(Qt::transparent, 0, this);
  close_->setToolTip(QStringLiteral("Dismiss"));
  row(close_, 0)->addWidget(new SymbolView(QStringLiteral("xmark"), 9, Theme::textTertiary(), close_), 0,
                            Qt::AlignCenter);
  close_->setFixedSize(16, 16);
  frame_.header()->addWidget(close_, 0, Qt::AlignVCenter);
  connect(close_, &ClickableSurface::clicked, this, [this] {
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

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  struct Choice {
    const char* title;
    int option;
    QColor color;
  };
  const Choice choices[] = {{"Allow", 1, Theme::accentGreen()},
                            {"Always", 2, Theme::accentBlue()},
                            {"Deny", 3, Theme::warningRed()}};
  for (const Choice& c : choices) {
    auto* button = new CardButton(Theme::withOpacity(c.color, 0.12), 7, this);
    auto* title = new TextLabel(QString::fromLatin1(c.title), Theme::font(11, QFont::DemiBold), c.color,
                                TextLabel::Mode::Natural, button);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row(button, 0, QMargins(0, 6, 0, 6))->addWidget(title, 0, Qt::AlignCenter);
    button->setTitle(title);
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    buttons->addWidget(button, 1);
    const int option = c.option;
    connect(button, &ClickableSurface::clicked, this, [this, option] {
      const PermissionRequest r = request_;
      state_.respondToPermission(r, option);
    });
    buttons_.push_back(button);
  }
  frame_.column()->addLayout(buttons);
  setRequest(request);
}

void ApproveCard::setRequest(const PermissionRequest& request) {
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
  tool_->setVisible(request.tool.has_value());
  if (request.tool) tool_->setText(QString::fromStdString(*request.tool));
  message_->setText(QString::fromStdString(request.message));
}

// ---- PlanTextView ------------------------------------------------------------

PlanTextView::PlanTextView(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setContextMenuPolicy(Qt::NoContextMenu);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::IBeamCursor);
  viewport()->setCursor(Qt::IBeamCursor);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, Theme::textSecondary());
  pal.setColor(QPalette::Highlight, Theme::withOpacity(Theme::accentBlue(), 0.45));
  pal.setColor(QPalette::HighlightedText, Theme::textPrimary());
  setPalette(pal);
  // A thin dark indicator that stays visible while the text can scroll.
  verticalScrollBar()->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
      "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 20px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  viewport()->installEventFilter(this);
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this] { fitHeight(); });
}

void PlanTextView::setPlan(const QString& markdown) {
  if (markdown == plan_ && !document()->isEmpty()) return;
  plan_ = markdown;
  InlineMarkdown::render(*document(), markdown.toStdString(), Theme::font(11.5), Theme::textSecondary(),
                         Theme::accentBlue());
  // Rendering leaves the cursor at the end; a plan is read from its top.
  setTextCursor(QTextCursor(document()));
  verticalScrollBar()->setValue(0);
  fitHeight();
}

int PlanTextView::contentHeight() const {
  return int(std::ceil(document()->size().height()));
}

QSize PlanTextView::sizeHint() const {
  return {QTextEdit::sizeHint().width(), std::min(kMaxHeight, std::max(contentHeight(), 1))};
}

QSize PlanTextView::minimumSizeHint() const { return {40, std::min(kMaxHeight, std::max(contentHeight(), 1))}; }

void PlanTextView::fitHeight() {
  const int h = std::min(kMaxHeight, std::max(contentHeight(), 1));
  if (minimumHeight() != h || maximumHeight() != h) setFixedHeight(h);
}

void PlanTextView::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fitHeight();
}

bool PlanTextView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton) {
        pressed_ = true;
        pressAt_ = e->position().toPoint();
      }
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* e = static_cast<QMouseEvent*>(event);
      const bool click = pressed_ && e->button() == Qt::LeftButton &&
                         (e->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance() &&
                         !textCursor().hasSelection();
      pressed_ = false;
      if (click) emit clicked();
    }
  }
  return QTextEdit::eventFilter(watched, event);
}

// ---- PlanCard -----------------------------------------------------------------

PlanCard::PlanCard(const SessionInfo& session, const QString& plan, std::function<void()> onJump, QWidget* parent)
    : ClickableSurface(Qt::transparent, 12, parent),
      onJump_(std::move(onJump)),
      frame_(this, Theme::accentOrange(), 0.35, QStringLiteral("map.fill"), QStringLiteral("Plan ready for review")) {
  badge_ = new Badge(QString::fromStdString(session.projectName), this);
  frame_.header()->addWidget(badge_, 0, Qt::AlignVCenter);
  box_ = new Surface(Theme::cardBackground(), 8, this);
  auto* boxLayout = new QVBoxLayout(box_);
  boxLayout->setContentsMargins(8, 8, 8, 8);
  text_ = new PlanTextView(box_);
  boxLayout->addWidget(text_);
  frame_.column()->addWidget(box_);
  hint_ = new TextLabel(QStringLiteral("Approve in the terminal — click to jump"), Theme::font(10),
                        Theme::textTertiary(), TextLabel::Mode::Elided, this);
  frame_.column()->addWidget(hint_);
  text_->setPlan(plan);
  auto jump = [this] {
    if (onJump_) onJump_();
  };
  connect(this, &ClickableSurface::clicked, this, jump);
  connect(text_, &PlanTextView::clicked, this, jump);
}

void PlanCard::setPlan(const SessionInfo& session, const QString& plan) {
  badge_->setText(QString::fromStdString(session.projectName));
  text_->setPlan(plan);
}

// ---- CompletionCard ----------------------------------------------------------

CompletionCard::CompletionCard(AppState& state, const SessionInfo& session, QWidget* parent)
    : ClickableSurface(Theme::withOpacity(Theme::accentGreen(), 0.10), 10, parent), state_(state), session_(session) {
  auto* layout = row(this, 8, QMargins(10, 8, 10, 8));
  layout->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 13, Theme::accentGreen(), this), 0,
                    Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(1);
  title_ = new TextLabel(QString(), Theme::font(12, QFont::DemiBold), Theme::textPrimary(), TextLabel::Mode::Elided, this);
  subtitle_ = new TextLabel(QStringLiteral("Finished — click to jump"), Theme::font(11, QFont::Medium),
                            Theme::accentGreen(), TextLabel::Mode::Elided, this);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  layout->addLayout(texts, 1);
  badge_ = new Badge(QString(), this);
  layout->addWidget(badge_, 0, Qt::AlignVCenter);
  layout->addWidget(new SymbolView(QStringLiteral("arrow.up.right"), 10, Theme::accentGreen(), this), 0,
                    Qt::AlignVCenter);
  connect(this, &ClickableSurface::clicked, this, [this] {
    const SessionInfo s = session_;
    state_.jump(s);
  });
  setSession(session);
}

void CompletionCard::setSession(const SessionInfo& session) {
  session_ = session;
  title_->setText(QString::fromStdString(session.title));
  badge_->setText(QString::fromStdString(session.projectName));
}

}  // namespace qs
