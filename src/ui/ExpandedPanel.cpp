#include "ui/ExpandedPanel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>
#include <unordered_map>

#include "app/AppState.h"
#include "ui/Launch.h"
#include "core/LoginItem.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "platform/FileOpener.h"
#include "platform/Relaunch.h"
#include "ui/ApproveCard.h"
#include "ui/AskCard.h"
#include "ui/CardButton.h"
#include "ui/CardSlots.h"
#include "ui/ClickableSurface.h"
#include "ui/CompactSessionRow.h"
#include "ui/PrimarySessionRow.h"
#include "ui/ProcessRow.h"
#include "ui/SplitUsageHeader.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/UsageFooter.h"

namespace qs {

// ---- KeyedSection ---------------------------------------------------------


// ---- ExpandedPanel --------------------------------------------------------

std::vector<SessionInfo> ExpandedPanel::orderedSessions(const std::vector<SessionInfo>& sessions) {
  std::vector<SessionInfo> out = sessions;
  std::stable_sort(out.begin(), out.end(), [](const SessionInfo& a, const SessionInfo& b) {
    const bool aw = a.status == SessionStatus::waiting;
    const bool bw = b.status == SessionStatus::waiting;
    if (aw != bw) return aw;
    return a.lastActivityAt > b.lastActivityAt;
  });
  return out;
}

std::vector<SessionInfo> ExpandedPanel::completedSessions(
    const std::vector<SessionInfo>& sessions, const std::map<std::string, double>& completions) {
  std::vector<std::pair<double, SessionInfo>> found;
  for (const SessionInfo& s : sessions) {
    auto it = completions.find(s.sessionId);
    if (it != completions.end()) found.emplace_back(it->second, s);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<SessionInfo> out;
  for (auto& [t, s] : found) out.push_back(std::move(s));
  return out;
}

namespace {

QVBoxLayout* column(QWidget* owner, int left, int top, int right, int bottom, int spacing) {
  auto* l = new QVBoxLayout(owner);
  l->setContentsMargins(left, top, right, bottom);
  l->setSpacing(spacing);
  return l;
}

}  // namespace

ExpandedPanel::ExpandedPanel(AppState& state, const NotchMetrics& metrics,
                             std::shared_ptr<CardSlots> cards, QWidget* parent)
    : QWidget(parent),
      state_(state),
      metrics_(metrics),
      cards_(cards ? std::move(cards) : CardSlots::standard()),
      quit_([] { QCoreApplication::quit(); }),
      restart_([] { restartPanel(); }) {
  setFixedWidth(kWidth);
  outer_ = column(this, 0, 0, 0, 0, 0);

  auto* headerBox = new QWidget(this);
  const int headerTop = int(std::max(metrics.barHeight - 24, 6.0));
  column(headerBox, 16, headerTop, 16, 10, 0)->addWidget(
      header_ = new SplitUsageHeader(state.usage(), state.pinned(), headerBox));
  outer_->addWidget(headerBox);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  listContent_ = new QWidget();
  listContent_->setAutoFillBackground(false);
  listLayout_ = column(listContent_, 0, 0, 0, 0, 0);
  listLayout_->setSizeConstraint(QLayout::SetMinimumSize);

  auto section = [&](KeyedSection& keyed, int bottom, int spacing) {
    auto* box = new QWidget(listContent_);
    keyed.attach(box, column(box, 12, 0, 12, bottom, spacing));
    listLayout_->addWidget(box);
    box->hide();
  };
  section(completions_, 8, 8);
  section(approvals_, 10, 10);
  section(ask_, 10, 10);
  section(plan_, 10, 10);

  auto* emptyBox = new QWidget(listContent_);
  empty_ = new TextLabel(QStringLiteral("No active Claude Code sessions"), Theme::font(12),
                         Theme::textTertiary(), TextLabel::Mode::Natural, emptyBox);
  column(emptyBox, 16, 14, 16, 14, 0)->addWidget(empty_);
  listLayout_->addWidget(emptyBox);

  auto* sessionsBox = new QWidget(listContent_);
  sessions_.attach(sessionsBox, column(sessionsBox, 4, 0, 4, 0, 2));
  listLayout_->addWidget(sessionsBox);

  auto* orphanBox = new QWidget(listContent_);
  auto* orphanColumn = column(orphanBox, 0, 0, 0, 0, 4);
  auto* captionBox = new QWidget(orphanBox);
  orphanCaption_ = new TextLabel(QStringLiteral("ALSO RUNNING"), Theme::font(9, QFont::Bold),
                                 Theme::textTertiary(), TextLabel::Mode::Natural, captionBox);
  column(captionBox, 16, 8, 16, 0, 0)->addWidget(orphanCaption_);
  orphanColumn->addWidget(captionBox);
  auto* orphanRows = new QWidget(orphanBox);
  orphans_.attach(orphanBox, column(orphanRows, 0, 0, 0, 0, 4));
  orphanColumn->addWidget(orphanRows);
  listLayout_->addWidget(orphanBox);
  orphanBox->hide();
  listLayout_->addStretch(1);

  scroll_->setWidget(listContent_);
  outer_->addWidget(scroll_);
  // Below the list: a notice that comes while the pointer is in the panel
  // moves nothing that could be clicked.
  auto* noticeBox = new QWidget(this);
  notice_ = new TextLabel(QString(), Theme::font(11, QFont::Medium), Theme::warningRed(), TextLabel::Mode::Wrapped, noticeBox);
  notice_->setCursor(Qt::PointingHandCursor);
  notice_->setToolTip(QStringLiteral("Click to dismiss"));
  notice_->installEventFilter(this);
  column(noticeBox, 16, 6, 16, 4, 0)->addWidget(notice_);
  outer_->addWidget(noticeBox);
  noticeBox->hide();
  listContent_->installEventFilter(this);

  auto* footerBox = new QWidget(this);
  column(footerBox, 16, 8, 16, 12, 0)->addWidget(footer_ = new UsageFooter(state.usage(), footerBox));
  outer_->addWidget(footerBox);
  footer_->setQuitAction([this] {
    if (quit_) quit_();
  });

  auto refreshAll = [this] { refresh(); };
  connect(&state, &AppState::sessionsChanged, this, refreshAll);
  connect(&state, &AppState::orphanProcessesChanged, this, [this] {
    refreshOrphans();
    scheduleMeasure();
  });
  connect(&state, &AppState::permissionRequestsChanged, this, refreshAll);
  connect(&state, &AppState::recentCompletionsChanged, this, refreshAll);
  connect(&state, &AppState::selectedSessionIdChanged, this, refreshAll);
  connect(&state, &AppState::usageChanged, this, [this] {
    header_->setUsage(state_.usage());
    footer_->setUsage(state_.usage());
  });
  connect(&state, &AppState::pinnedChanged, this, [this] { header_->setPinned(state_.pinned()); });
  connect(&state, &AppState::notice, this, [this](const std::string& text) { showNotice(QString::fromStdString(text)); });
  // Every opening starts at the top, where the cards that opened it are.
  // (Every pointer entry assigns `expanded` again: only a change is an opening.)
  wasExpanded_ = state.expanded();
  connect(&state, &AppState::expandedChanged, this, [this] {
    const bool opened = state_.expanded() && !wasExpanded_;
    wasExpanded_ = state_.expanded();
    if (opened) scroll_->verticalScrollBar()->setValue(0);
  });
  connect(&state, &AppState::listContentHeightChanged, this, [this] {
    const int h = int(std::clamp(state_.listContentHeight(), 20.0, 380.0));
    if (scroll_->height() != h || scroll_->minimumHeight() != h) scroll_->setFixedHeight(h);
    scheduleMeasure();
  });
  scroll_->setFixedHeight(int(std::clamp(state.listContentHeight(), 20.0, 380.0)));
  refresh();
  measure();
}

ExpandedPanel::~ExpandedPanel() = default;

void ExpandedPanel::setQuitAction(std::function<void()> quit) { quit_ = std::move(quit); }
void ExpandedPanel::setRestartAction(std::function<void()> restart) { restart_ = std::move(restart); }

void ExpandedPanel::refresh() {
  const std::vector<SessionInfo> ordered = orderedSessions(state_.sessions());
  refreshCards(ordered);
  refreshSessions(ordered);
  refreshOrphans();
  // Keyboard only, as a click must not move the focus away from the user's
  // terminal; keys reach the stops through a filter, as the scroll area would
  // take the arrows first.
  for (QWidget* stop : focusStops())
    if (stop->focusPolicy() == Qt::NoFocus) {
      stop->setFocusPolicy(Qt::TabFocus);
      stop->installEventFilter(this);
    }
  scheduleMeasure();
}

std::vector<QWidget*> ExpandedPanel::focusStops() const {
  std::vector<QWidget*> stops;
  for (const KeyedSection* section : {&completions_, &approvals_, &ask_, &plan_})
    for (QWidget* w : section->widgets()) stops.push_back(w);
  for (SessionEntry* e : sessionEntries())
    if (e->row()) stops.push_back(e->row());
  std::erase_if(stops, [](QWidget* w) { return w->isHidden(); });
  return stops;
}

void ExpandedPanel::focusFirst() {
  const auto stops = focusStops();
  if (stops.empty()) return;
  stops.front()->setFocus(Qt::TabFocusReason);
  scroll_->ensureWidgetVisible(stops.front(), 0, 8);
}

void ExpandedPanel::moveFocus(int step) {
  const auto stops = focusStops();
  if (stops.empty()) return;
  const QWidget* focused = QApplication::focusWidget();
  const auto at = std::find_if(stops.begin(), stops.end(),
                               [&](QWidget* w) { return w == focused || (focused && w->isAncestorOf(focused)); });
  const int n = int(stops.size());
  const int here = at == stops.end() ? (step > 0 ? -1 : n) : int(at - stops.begin());
  QWidget* next = stops[std::size_t(((here + step) % n + n) % n)];
  next->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  scroll_->ensureWidgetVisible(next, 0, 8);
}

bool ExpandedPanel::focusNextPrevChild(bool next) {
  moveFocus(next ? 1 : -1);
  return true;
}

void ExpandedPanel::activate(QWidget* stop) {
  std::optional<std::string> sessionId;
  if (auto* row = qobject_cast<SessionRow*>(stop)) {
    const SessionInfo s = row->session();
    state_.jump(s);
    return;
  }
  if (auto* approve = qobject_cast<ApproveCard*>(stop)) sessionId = approve->request().sessionId;
  // Each question has its own card: Enter jumps to that card's session.
  if (auto* ask = qobject_cast<AskCard*>(stop)) sessionId = ask->session().sessionId;
  if (sessionId) {
    for (const SessionInfo& s : state_.sessions())
      if (s.sessionId == *sessionId) {
        const SessionInfo copy = s;
        state_.jump(copy);
        return;
      }
    return;
  }
  if (auto* clickable = qobject_cast<ClickableSurface*>(stop)) clickable->click();
}

void ExpandedPanel::keyPressEvent(QKeyEvent* event) {
  if (!handleKey(nullptr, event)) QWidget::keyPressEvent(event);
}

bool ExpandedPanel::handleKey(QWidget* stop, QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    if (close_) close_();
  } else if (key == Qt::Key_Down || key == Qt::Key_Right) {
    moveFocus(1);
  } else if (key == Qt::Key_Up || key == Qt::Key_Left) {
    moveFocus(-1);
  } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && stop) {
    activate(stop);
  } else if (key >= Qt::Key_1 && key <= Qt::Key_9 && stop) {
    // The digit picks a button as a click on it would, so the card's own rules apply.
    const std::size_t index = std::size_t(key - Qt::Key_1);
    std::vector<CardButton*> buttons;
    if (auto* approve = qobject_cast<ApproveCard*>(stop)) buttons = approve->buttons();
    else if (auto* ask = qobject_cast<AskCard*>(stop)) buttons = ask->optionButtons();
    if (index < buttons.size()) buttons[index]->click();
  } else {
    return false;
  }
  event->accept();
  return true;
}

void ExpandedPanel::refreshCards(const std::vector<SessionInfo>& ordered) {
  CardSlots& cards = *cards_;
  const std::vector<SessionInfo> done = completedSessions(state_.sessions(), state_.recentCompletions());
  // Keyed by transcript: two transcripts may carry the same sessionId.
  std::vector<std::string> keys;
  for (const SessionInfo& s : done) keys.push_back(s.id);
  completions_.sync(
      keys, [&](std::size_t i) { return cards.makeCompletionCard(state_, done[i]); },
      [&](std::size_t i, QWidget* w) { cards.updateCompletionCard(w, done[i]); });

  // Every request has its card, oldest first, so a new one never moves the others.
  const auto& requests = state_.permissionRequests();
  keys.clear();
  for (const auto& r : requests) keys.push_back(r.id);
  approvals_.sync(
      keys, [&](std::size_t i) { return cards.makeApproveCard(state_, requests[i]); },
      [&](std::size_t i, QWidget* w) { cards.updateApproveCard(w, requests[i]); });

  // A question or plan whose hook waits is answered on its request's card.
  auto heldByHook = [&](const SessionInfo& s, bool question) {
    for (const auto& r : requests)
      if (r.hook && r.sessionId == s.sessionId && (question ? r.hook->isQuestion() : r.hook->isPlan())) return true;
    return false;
  };
  std::vector<const SessionInfo*> asking;
  for (const SessionInfo& s : ordered)
    if (s.ask && s.status == SessionStatus::waiting && !heldByHook(s, true)) asking.push_back(&s);
  // In the order the questions came, which no later write of a session changes.
  for (const SessionInfo* s : asking)
    if (!askOrder_.contains(s->id)) askOrder_[s->id] = nextAsk_++;
  std::erase_if(askOrder_, [&](const auto& entry) {
    return std::none_of(asking.begin(), asking.end(), [&](const SessionInfo* s) { return s->id == entry.first; });
  });
  std::stable_sort(asking.begin(), asking.end(),
                   [&](const SessionInfo* a, const SessionInfo* b) { return askOrder_[a->id] < askOrder_[b->id]; });
  keys.clear();
  for (const SessionInfo* s : asking) keys.push_back(s->id);
  ask_.sync(
      keys, [&](std::size_t i) { return cards.makeAskCard(state_, *asking[i], *asking[i]->ask); },
      [&](std::size_t i, QWidget* w) { cards.updateAskCard(w, *asking[i], *asking[i]->ask); });

  auto planningAt = std::find_if(ordered.begin(), ordered.end(),
                                 [&](const SessionInfo& s) { return s.plan.has_value() && !heldByHook(s, false); });
  const SessionInfo* planning = planningAt != ordered.end() ? &*planningAt : nullptr;
  keys.clear();
  if (planning) keys.push_back(planning->id);
  plan_.sync(
      keys,
      [&](std::size_t) {
        const std::string id = planning->id;
        QPointer<ExpandedPanel> self(this);
        return cards.makePlanCard(*planning, QString::fromStdString(*planning->plan), [self, id] {
          if (!self) return;
          // The card outlives no session: jump with the state's current copy.
          for (const SessionInfo& s : self->state_.sessions())
            if (s.id == id) {
              const SessionInfo copy = s;
              self->state_.jump(copy);
              return;
            }
        });
      },
      [&](std::size_t, QWidget* w) {
        cards.updatePlanCard(w, *planning, QString::fromStdString(*planning->plan));
      });
}

void ExpandedPanel::refreshSessions(const std::vector<SessionInfo>& ordered) {
  empty_->parentWidget()->setVisible(ordered.empty());
  std::vector<std::string> keys;
  keys.reserve(ordered.size());
  for (const SessionInfo& s : ordered) keys.push_back(s.id);
  const auto& selected = state_.selectedSessionId();
  auto place = [&](std::size_t i, QWidget* w) {
    static_cast<SessionEntry*>(w)->present(ordered[i], i == 0, selected && *selected == ordered[i].id);
  };
  sessions_.sync(
      keys,
      [&](std::size_t i) {
        auto* entry = new SessionEntry(state_, *cards_, nullptr);
        place(i, entry);
        return entry;
      },
      place);
}

void ExpandedPanel::refreshOrphans() {
  const auto& orphans = state_.orphanProcesses();
  std::vector<std::string> keys;
  for (const ClaudeProcess& p : orphans) keys.push_back(std::to_string(p.pid));
  orphans_.sync(
      keys,
      [&](std::size_t i) {
        auto* box = new QWidget();
        auto* l = column(box, 16, 3, 16, 3, 0);
        l->addWidget(new ProcessRow(orphans[i], box));
        return box;
      },
      [&](std::size_t i, QWidget* w) { w->findChild<ProcessRow*>()->setProcess(orphans[i]); });
}

std::vector<SessionEntry*> ExpandedPanel::sessionEntries() const {
  std::vector<SessionEntry*> out;
  for (QWidget* w : sessions_.widgets()) out.push_back(static_cast<SessionEntry*>(w));
  return out;
}

std::vector<ProcessRow*> ExpandedPanel::processRows() const {
  std::vector<ProcessRow*> out;
  for (QWidget* w : orphans_.widgets()) out.push_back(w->findChild<ProcessRow*>());
  return out;
}

QWidget* ExpandedPanel::askCard() const {
  auto all = ask_.widgets();
  return all.empty() ? nullptr : all.front();
}

QWidget* ExpandedPanel::planCard() const {
  auto all = plan_.widgets();
  return all.empty() ? nullptr : all.front();
}

void ExpandedPanel::scheduleMeasure() {
  if (measurePending_) return;
  measurePending_ = true;
  QTimer::singleShot(0, this, [this] { measure(); });
}

bool ExpandedPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == listContent_ && event->type() == QEvent::LayoutRequest) scheduleMeasure();
  if (watched == notice_ && event->type() == QEvent::MouseButtonRelease) {
    notice_->parentWidget()->hide();
    scheduleMeasure();
    return true;
  }
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    auto* stop = static_cast<QWidget*>(watched);
    if (stop != listContent_ && handleKey(stop, static_cast<QKeyEvent*>(event))) return true;
  }
  return QWidget::eventFilter(watched, event);
}

int ExpandedPanel::panelHeight() const {
  outer_->invalidate();
  return outer_->totalSizeHint().height();
}

QSize ExpandedPanel::sizeHint() const { return {kWidth, panelHeight()}; }

void ExpandedPanel::measure() {
  measurePending_ = false;
  QLayout* l = listContent_->layout();
  const int listHeight = l->hasHeightForWidth() ? l->totalHeightForWidth(kWidth) : l->totalSizeHint().height();
  if (state_.listContentHeight() != listHeight) state_.setListContentHeight(listHeight);
  const int h = std::clamp(int(state_.listContentHeight()), 20, 380);
  if (scroll_->minimumHeight() != h || scroll_->maximumHeight() != h) scroll_->setFixedHeight(h);
  const int height = panelHeight();
  if (state_.contentHeight() != height) state_.setContentHeight(height);
  if (height != lastPanelHeight_) {
    lastPanelHeight_ = height;
    emit panelHeightChanged(height);
  }
}

void ExpandedPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::background());
  p.drawPath(Theme::roundedShape(QRectF(rect()), metrics_.hasNotch ? 0 : 14, 22));
}

QMenu* ExpandedPanel::makeContextMenu() {
  auto* menu = new QMenu(this);
  menu->setStyleSheet(QStringLiteral(
      "QMenu { background: #1c1c1e; color: white; border: 1px solid #3a3a3c; padding: 4px; }"
      "QMenu::item { padding: 4px 18px; border-radius: 4px; }"
      "QMenu::item:selected { background: #5c8fff; }"
      "QMenu::separator { height: 1px; background: #3a3a3c; margin: 4px 6px; }"));
  menu->addAction(state_.pinned() ? QStringLiteral("Unpin") : QStringLiteral("Pin open"), this,
                  [this] { state_.togglePin(); });
  menu->addSeparator();
  // The check mark is read from the autostart directory each time the menu opens.
  QAction* login = menu->addAction(QStringLiteral("Start at login"));
  login->setCheckable(true);
  login->setChecked(LoginItem::isEnabled(LoginItem::entryPath()));
  connect(login, &QAction::toggled, this, [](bool on) {
    if (auto error = LoginItem::setEnabled(LoginItem::entryPath(), on, Relaunch::executablePath()))
      std::cerr << "quillstone: " << *error << "\n";
  });
  menu->addAction(QStringLiteral("Open settings"), this, [self = QPointer<ExpandedPanel>(this)] {
    Settings::writeTemplateIfMissing();
    const std::string path = Paths::settingsPath();
    FileOpener::open(path, [self, path](std::optional<std::string> problem) {
      if (!problem) return;
      std::cerr << "quillstone: cannot open " << path << ": " << *problem << "\n";
      if (self) self->showSettingsProblem(QString::fromStdString(*problem), QString::fromStdString(path));
    });
  });
  menu->addAction(QStringLiteral("Restart"), this, [this] {
    if (restart_) restart_();
  });
  menu->addSeparator();
  menu->addAction(QStringLiteral("Quit Quillstone"), this, [this] {
    if (quit_) quit_();
  });
  return menu;
}

void ExpandedPanel::showNotice(const QString& text) {
  notice_->setText(text);
  notice_->parentWidget()->setVisible(!text.isEmpty());
  scheduleMeasure();
}

void ExpandedPanel::showSettingsProblem(const QString& problem, const QString& path) {
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillstone settings"),
                              QStringLiteral("The settings could not be opened: %1.").arg(problem));
  box->setInformativeText(QStringLiteral("Open this file in your editor:\n%1").arg(path));
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->setObjectName(QStringLiteral("settingsProblem"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  QPushButton* copy = box->addButton(QStringLiteral("Copy path"), QMessageBox::ActionRole);
  box->addButton(QMessageBox::Close);
  connect(copy, &QPushButton::clicked, box, [path] { QGuiApplication::clipboard()->setText(path); });
  box->open();
}

void ExpandedPanel::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // While the menu grabs the pointer the panel sees no leave event; a menu
  // dismissed by a click elsewhere must still let the panel collapse.
  connect(menu, &QMenu::aboutToHide, this, [self = QPointer<ExpandedPanel>(this)] {
    QTimer::singleShot(0, self, [self] {
      if (self && !self->window()->frameGeometry().contains(QCursor::pos())) self->state_.hoverChanged(false);
    });
  });
  menu->popup(event->globalPos());
  event->accept();
}

}  // namespace qs
