#include "ui/SessionDetailView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/AppState.h"
#include "core/Text.h"
#include "ui/ContextGauge.h"
#include "ui/PanelFocus.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/WorkingSpinner.h"

namespace qs {

// ---- SessionDetailView --------------------------------------------------------

SessionDetailView::SessionDetailView(AppState& state, const SessionInfo& session, QWidget* parent)
    : Surface(Theme::cardBackground(), 10, parent), state_(&state), session_(session) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);

  context_ = new ContextGauge(true, this);
  column->addWidget(context_, 0, Qt::AlignLeft);

  logBox_ = new QWidget(this);
  auto* logLayout = new QVBoxLayout(logBox_);
  logLayout->setContentsMargins(0, 0, 0, 0);
  logLayout->setSpacing(5);
  log_.attach(logBox_, logLayout);
  column->addWidget(logBox_);
  emptyLog_ = new TextLabel(QStringLiteral("No recent activity"), Theme::font(11, QFont::Normal, true),
                            Theme::textTertiary(), TextLabel::Mode::Natural, this);
  column->addWidget(emptyLog_);
  apiError_ = new TextLabel(QString(), Theme::font(11, QFont::Medium), Theme::warningRed(), TextLabel::Mode::Wrapped, this);
  apiError_->setMaxLines(4);
  column->addWidget(apiError_);

  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(8);
  column->addLayout(bottom);

  activeLine_ = new TextLabel(QStringLiteral("Session is active in the terminal — prompt it there"), Theme::font(10),
                              Theme::textTertiary(), TextLabel::Mode::Elided, this);
  bottom->addWidget(activeLine_, 1, Qt::AlignVCenter);

  promptColumn_ = new QWidget(this);
  auto* promptLayout = new QVBoxLayout(promptColumn_);
  promptLayout->setContentsMargins(0, 0, 0, 0);
  promptLayout->setSpacing(4);
  auto* fieldRow = new Surface(Theme::background(), 8, promptColumn_);
  auto* fieldLayout = new QHBoxLayout(fieldRow);
  fieldLayout->setContentsMargins(10, 7, 10, 7);
  fieldLayout->setSpacing(8);
  field_ = new PromptField(fieldRow);
  fieldLayout->addWidget(field_, 1);
  progress_ = new WorkingSpinner(12, fieldRow);
  fieldLayout->addWidget(progress_, 0, Qt::AlignVCenter);
  send_ = new ClickableSurface(Qt::transparent, 8, fieldRow);
  send_->setFixedSize(16, 16);
  auto* sendLayout = new QHBoxLayout(send_);
  sendLayout->setContentsMargins(0, 0, 0, 0);
  sendSymbol_ = new SymbolView(QStringLiteral("arrow.up.circle.fill"), 16, Theme::textTertiary(), send_);
  sendLayout->addWidget(sendSymbol_, 0, Qt::AlignCenter);
  fieldLayout->addWidget(send_, 0, Qt::AlignVCenter);
  promptLayout->addWidget(fieldRow);
  errorLine_ = new TextLabel(QString(), Theme::font(10), Theme::warningRed(), TextLabel::Mode::Wrapped, promptColumn_);
  errorLine_->setMaxLines(2);
  promptLayout->addWidget(errorLine_);
  runningLine_ = new TextLabel(QStringLiteral("Running headlessly — response will appear as the active session"),
                               Theme::font(10), Theme::textTertiary(), TextLabel::Mode::Elided, promptColumn_);
  promptLayout->addWidget(runningLine_);
  bottom->addWidget(promptColumn_, 1, Qt::AlignVCenter);

  bottom->addStretch(0);

  terminal_ = new ClickableSurface(Theme::withOpacity(Theme::accentBlue(), 0.12), 7, this);
  terminal_->setToolTip(QStringLiteral("Open this session's terminal window"));
  auto* terminalLayout = new QHBoxLayout(terminal_);
  terminalLayout->setContentsMargins(9, 6, 9, 6);
  terminalLayout->setSpacing(4);
  terminalLayout->addWidget(new SymbolView(QStringLiteral("arrow.up.right"), 10, Theme::accentBlue(), terminal_), 0,
                            Qt::AlignVCenter);
  terminalLabel_ = new TextLabel(QString(), Theme::font(11, QFont::DemiBold), Theme::accentBlue(),
                                 TextLabel::Mode::Natural, terminal_);
  terminalLayout->addWidget(terminalLabel_, 0, Qt::AlignVCenter);
  terminal_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  bottom->addWidget(terminal_, 0, Qt::AlignTop);

  connect(terminal_, &ClickableSurface::clicked, this, [this] {
    if (!state_) return;
    const SessionInfo s = session_;
    state_->jump(s);
  });
  connect(field_, &QLineEdit::textChanged, this, [this] { refreshSend(); });
  connect(field_, &QLineEdit::returnPressed, this, &SessionDetailView::submit);
  connect(send_, &ClickableSurface::clicked, this, &SessionDetailView::submit);
  connect(field_, &PromptField::focusChanged, this, [this](bool focused) {
    if (state_) state_->setEditingPrompt(focused);
  });
  connect(&state, &AppState::promptingSessionsChanged, this, [this] { refreshPromptBar(); });
  connect(&state, &AppState::promptErrorsChanged, this, [this] { refreshPromptBar(); });

  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  refreshContext();
  refreshLog();
  refreshError();
  refreshPromptBar();
  refreshSend();
}

SessionDetailView::~SessionDetailView() {
  // Closing the widget below still moves the focus out of the field, whose
  // handlers must not reach this half-destroyed view.
  disconnect(field_, nullptr, this, nullptr);
  if (state_) state_->setEditingPrompt(false);
}

void SessionDetailView::setSession(const SessionInfo& session) {
  if (session == session_) return;
  const bool logChanged = !(session.events == session_.events);
  session_ = session;
  refreshContext();
  if (logChanged) refreshLog();
  refreshError();
  refreshPromptBar();
}

void SessionDetailView::refreshError() {
  apiError_->setVisible(session_.errorText.has_value());
  apiError_->setText(session_.errorText ? QStringLiteral("Stopped with an error: ") + QString::fromStdString(*session_.errorText)
                                        : QString());
}

QString SessionDetailView::draft() const { return field_->text(); }

bool SessionDetailView::promptFocused() const { return field_->hasFocus(); }

std::vector<LogEntryView*> SessionDetailView::logEntries() const {
  std::vector<LogEntryView*> out;
  for (QWidget* w : log_.widgets()) out.push_back(static_cast<LogEntryView*>(w));
  return out;
}

void SessionDetailView::refreshLog() {
  const auto& events = session_.events;
  std::vector<std::string> keys;
  keys.reserve(events.size());
  for (const LogEvent& e : events) keys.push_back(e.id);
  log_.sync(
      keys, [&](std::size_t i) -> QWidget* { return new LogEntryView(events[i]); },
      [&](std::size_t i, QWidget* w) { static_cast<LogEntryView*>(w)->setEvent(events[i]); });
  emptyLog_->setVisible(events.empty());
}

void SessionDetailView::refreshContext() {
  context_->setContext(session_.contextTokens, state_ ? state_->settings().contextWindow : Settings().contextWindow);
}

void SessionDetailView::refreshPromptBar() {
  const bool hasProcess = session_.process.has_value();
  const std::string terminalName =
      hasProcess && session_.process->terminalName ? *session_.process->terminalName : std::string();
  terminalLabel_->setText(terminalName.empty() ? QStringLiteral("Terminal") : QString::fromStdString(terminalName));
  terminal_->setAccessibleName(QStringLiteral("Open the terminal of ") + QString::fromStdString(session_.title));
  send_->setAccessibleName(QStringLiteral("Send the prompt to ") + QString::fromStdString(session_.title));
  field_->setAccessibleName(QStringLiteral("Prompt for ") + QString::fromStdString(session_.title));

  activeLine_->setVisible(hasProcess);
  // Hidden, not dropped: a draft typed before a terminal took the session over stays.
  promptColumn_->setVisible(!hasProcess);
  if (!state_) return;

  const bool prompting = state_->promptingSessions().contains(session_.id);
  const auto& errors = state_->promptErrors();
  const auto error = errors.find(session_.id);
  field_->setEnabled(!prompting);
  progress_->setVisible(prompting);
  send_->setVisible(!prompting);
  if (error != errors.end()) {
    errorLine_->setText(QString::fromStdString(error->second));
    errorLine_->show();
    runningLine_->hide();
  } else {
    errorLine_->hide();
    runningLine_->setVisible(prompting);
  }
}

void SessionDetailView::refreshSend() {
  const bool empty = field_->text().isEmpty();
  send_->setEnabled(!empty);
  sendSymbol_->setColor(empty ? Theme::textTertiary() : Theme::accentBlue());
}

void SessionDetailView::submit() {
  const QString text = field_->text();
  if (Text::trimmed(text.toStdString()).empty()) return;
  field_->clear();
  field_->clearFocus();
  if (!state_) return;
  const SessionInfo s = session_;
  state_->sendPrompt(text.toStdString(), s);
}

}  // namespace qs
