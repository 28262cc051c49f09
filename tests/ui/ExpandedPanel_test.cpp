#include <QContextMenuEvent>
#include <QCursor>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "UiTestSupport.h"
#include "app/QtMainThread.h"
#include "support/TestSupport.h"
#include "ui/CardSlots.h"
#include "ui/CompactSessionRow.h"
#include "ui/ExpandedPanel.h"
#include "ui/PrimarySessionRow.h"
#include "ui/ProcessRow.h"
#include "ui/SplitUsageHeader.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {
namespace {

// Cards of a fixed height, named after what they show, counting their updates.
class FakeCards : public CardSlots {
 public:
  int made = 0;
  int updates = 0;
  int detailsMade = 0;
  int detailUpdates = 0;
  QWidget* card(const QString& name, int height = 40) {
    auto* w = new QWidget();
    w->setObjectName(name);
    w->setFixedHeight(height);
    ++made;
    return w;
  }
  QWidget* makeCompletionCard(AppState&, const SessionInfo& s) override {
    return card("done:" + QString::fromStdString(s.sessionId));
  }
  void updateCompletionCard(QWidget*, const SessionInfo&) override { ++updates; }
  QWidget* makeApproveCard(AppState&, const PermissionRequest& r) override {
    return card("approve:" + QString::fromStdString(r.id));
  }
  void updateApproveCard(QWidget*, const PermissionRequest&) override { ++updates; }
  QWidget* makeAskCard(AppState&, const SessionInfo& s, const AskQuestion&) override {
    return card("ask:" + QString::fromStdString(s.id));
  }
  void updateAskCard(QWidget*, const SessionInfo&, const AskQuestion&) override { ++updates; }
  QWidget* makePlanCard(const SessionInfo& s, const QString&, std::function<void()> onJump) override {
    planJump = std::move(onJump);
    return card("plan:" + QString::fromStdString(s.id));
  }
  void updatePlanCard(QWidget*, const SessionInfo&, const QString&) override { ++updates; }
  QWidget* makeDetailView(AppState&, const SessionInfo& s) override {
    ++detailsMade;
    return card("detail:" + QString::fromStdString(s.id), 80);
  }
  void updateDetailView(QWidget*, const SessionInfo&) override { ++detailUpdates; }
  std::function<void()> planJump;
};

NotchMetrics screen() {
  NotchMetrics m;
  m.screenFrame = {0, 0, 1280, 800};
  m.topY = 800;
  return m;
}

PermissionRequest request(const std::string& id) {
  PermissionRequest r;
  r.id = id;
  r.sessionId = "sid-x";
  r.message = "Allow?";
  return r;
}

struct Panel : ::testing::Test {
  test::StateHarness h;
  std::shared_ptr<FakeCards> cards = std::make_shared<FakeCards>();
  std::unique_ptr<ExpandedPanel> panel;
  void make() {
    panel = std::make_unique<ExpandedPanel>(h.state, screen(), cards);
    panel->resize(ExpandedPanel::kWidth, panel->panelHeight());
    panel->show();
    settle();
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    panel->resize(ExpandedPanel::kWidth, panel->panelHeight());
    QApplication::processEvents();
  }
  std::vector<std::string> entryIds() const {
    std::vector<std::string> ids;
    for (SessionEntry* e : panel->sessionEntries()) ids.push_back(e->row()->session().id);
    return ids;
  }
  std::vector<QString> names(const std::vector<QWidget*>& widgets) const {
    std::vector<QString> out;
    for (QWidget* w : widgets) out.push_back(w->objectName());
    return out;
  }
};

TEST_F(Panel, EmptyList) {
  make();
  EXPECT_FALSE(panel->emptyLabel()->parentWidget()->isHidden());
  EXPECT_EQ(panel->emptyLabel()->text(), "No active Claude Code sessions");
  EXPECT_EQ(panel->emptyLabel()->color(), Theme::textTertiary());
  EXPECT_TRUE(panel->sessionEntries().empty());
  EXPECT_FALSE(panel->header()->isHidden());
  EXPECT_TRUE(panel->orphanCaption()->parentWidget()->parentWidget()->isHidden());
  EXPECT_EQ(panel->width(), 620);
  EXPECT_EQ(h.state.contentHeight(), panel->panelHeight());
  EXPECT_GT(h.state.contentHeight(), 60);
}

TEST_F(Panel, OrderWaitingFirstThenLatestTiesKeepOrder) {
  make();
  const double t = h.now;
  h.state.setSessions({test::session("old", SessionStatus::idle, t - 500), test::session("tie1", SessionStatus::done, t - 100),
                       test::session("tie2", SessionStatus::working, t - 100),
                       test::session("asks", SessionStatus::waiting, t - 9000)});
  settle();
  const auto ids = entryIds();
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_NE(ids[0].find("asks"), std::string::npos);
  EXPECT_NE(ids[1].find("tie1"), std::string::npos);
  EXPECT_NE(ids[2].find("tie2"), std::string::npos);
  EXPECT_NE(ids[3].find("old"), std::string::npos);
  EXPECT_TRUE(panel->sessionEntries()[0]->primary());
  EXPECT_NE(dynamic_cast<PrimarySessionRow*>(panel->sessionEntries()[0]->row()), nullptr);
  EXPECT_NE(dynamic_cast<CompactSessionRow*>(panel->sessionEntries()[1]->row()), nullptr);
  EXPECT_TRUE(panel->emptyLabel()->parentWidget()->isHidden());
}

TEST_F(Panel, CardsInTheirSlots) {
  make();
  const double t = h.now;
  SessionInfo idleAsk = test::session("idleask", SessionStatus::idle, t);
  idleAsk.ask = AskQuestion{"Which?", {"a", "b"}};
  SessionInfo waitAsk = test::session("waitask", SessionStatus::waiting, t - 1000);
  waitAsk.ask = AskQuestion{"Really?", {"yes", "no"}};
  SessionInfo planned = test::session("plan", SessionStatus::waiting, t - 2000);
  planned.plan = "1. do it";
  SessionInfo first = test::session("f1", SessionStatus::done, t - 50);
  SessionInfo second = test::session("f2", SessionStatus::done, t - 60);
  h.state.setSessions({idleAsk, waitAsk, planned, first, second});
  h.state.setRecentCompletions({{"sid-f1", t - 30}, {"sid-f2", t - 10}, {"sid-gone", t}});
  h.state.setPermissionRequests({request("r1.json"), request("r2.json"), request("r3.json")});
  settle();
  EXPECT_EQ(names(panel->completionCards()), (std::vector<QString>{"done:sid-f2", "done:sid-f1"}));
  // Every request has its card.
  EXPECT_EQ(names(panel->approveCards()),
            (std::vector<QString>{"approve:r1.json", "approve:r2.json", "approve:r3.json"}));
  ASSERT_NE(panel->askCard(), nullptr);
  EXPECT_EQ(panel->askCard()->objectName().toStdString(), "ask:" + waitAsk.id);
  ASSERT_NE(panel->planCard(), nullptr);
  EXPECT_EQ(panel->planCard()->objectName().toStdString(), "plan:" + planned.id);
  // Top to bottom: completions, approvals, question, plan, then the sessions.
  auto y = [&](QWidget* w) { return w->mapTo(panel->listContent(), QPoint(0, 0)).y(); };
  EXPECT_LT(y(panel->completionCards()[1]), y(panel->approveCards()[0]));
  EXPECT_LT(y(panel->approveCards()[2]), y(panel->askCard()));
  EXPECT_LT(y(panel->askCard()), y(panel->planCard()));
  EXPECT_LT(y(panel->planCard()), y(panel->sessionEntries()[0]));
  EXPECT_EQ(panel->completionCards()[0]->x(), 12);
  // A finished session is both a card and a row.
  EXPECT_EQ(panel->sessionEntries().size(), 5u);

  cards->planJump();
  EXPECT_EQ(h.desktop.jumpedTo, std::vector<std::string>{planned.id});
}

TEST_F(Panel, AnUnchangedScanRebuildsNothingAndOneChangeTouchesOneRow) {
  make();
  const double t = h.now;
  std::vector<SessionInfo> list{test::session("a", SessionStatus::working, t), test::session("b", SessionStatus::idle, t - 60),
                                test::session("c", SessionStatus::idle, t - 120)};
  list[1].ask = AskQuestion{"Q?", {"1"}};
  h.state.setSessions(list);
  h.state.setSelectedSessionId(list[1].id);
  settle();
  const auto entries = panel->sessionEntries();
  std::vector<SessionRow*> rows;
  for (auto* e : entries) rows.push_back(e->row());
  QWidget* detail = entries[1]->detail();
  QWidget* ask = panel->askCard();
  ASSERT_NE(detail, nullptr);
  const int made = cards->made;
  EXPECT_EQ(cards->detailsMade, 1);

  h.state.setSessions(list);  // the 2-second scan with nothing new
  settle();
  EXPECT_EQ(panel->sessionEntries(), entries);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(panel->sessionEntries()[i]->row(), rows[i]);
  EXPECT_EQ(panel->sessionEntries()[1]->detail(), detail);
  EXPECT_EQ(panel->askCard(), ask);
  EXPECT_EQ(cards->made, made);

  list[2].title = "Renamed";
  h.state.setSessions(list);
  settle();
  EXPECT_EQ(static_cast<CompactSessionRow*>(panel->sessionEntries()[2]->row())->titleLabel()->text(), "Renamed");
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(panel->sessionEntries()[i]->row(), rows[i]);
  EXPECT_EQ(panel->sessionEntries()[1]->detail(), detail);
  EXPECT_EQ(cards->detailsMade, 1);

  // The selected session moves to the top: it becomes the primary row, its detail stays.
  list[1].lastActivityAt = t + 10;
  h.state.setSessions(list);
  settle();
  EXPECT_EQ(entryIds()[0], list[1].id);
  EXPECT_EQ(panel->sessionEntries()[0]->detail(), detail);
  EXPECT_EQ(cards->detailsMade, 1);
  EXPECT_EQ(panel->askCard(), ask);
}

TEST_F(Panel, SelectionShowsTheDetailUnderItsRow) {
  make();
  const double t = h.now;
  h.state.setSessions({test::session("a", SessionStatus::working, t), test::session("b", SessionStatus::idle, t - 60)});
  settle();
  QTest::mouseClick(panel->sessionEntries()[1]->row(), Qt::LeftButton, {}, QPoint(100, 8));
  settle();
  EXPECT_EQ(h.state.selectedSessionId(), test::session("b", SessionStatus::idle, 0).id);
  QWidget* detail = panel->sessionEntries()[1]->detail();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->objectName().toStdString(), "detail:" + test::session("b", SessionStatus::idle, 0).id);
  EXPECT_GT(detail->mapTo(panel.get(), QPoint()).y(), panel->sessionEntries()[1]->row()->mapTo(panel.get(), QPoint()).y());
  EXPECT_EQ(panel->sessionEntries()[0]->detail(), nullptr);

  h.state.setSelectedSessionId(std::string("/not/in/the/list.jsonl"));
  settle();
  for (SessionEntry* e : panel->sessionEntries()) EXPECT_EQ(e->detail(), nullptr);
}

TEST_F(Panel, ListHeightIsMeasuredAndClamped) {
  make();
  EXPECT_EQ(panel->scrollArea()->height(), std::max(20, int(h.state.listContentHeight())));
  std::vector<SessionInfo> many;
  for (int i = 0; i < 30; ++i) many.push_back(test::session("s" + std::to_string(i), SessionStatus::idle, h.now - i));
  h.state.setSessions(many);
  settle();
  EXPECT_GT(h.state.listContentHeight(), 600);
  EXPECT_EQ(panel->scrollArea()->height(), 380);
  EXPECT_EQ(h.state.contentHeight(), panel->panelHeight());
  h.state.setSessions({});
  settle();
  EXPECT_LT(h.state.listContentHeight(), 60);
  EXPECT_EQ(panel->scrollArea()->height(), std::max(20, int(h.state.listContentHeight())));
}

// The panel keeps its widgets while collapsed, scroll position included; the
// cards that open it again sit at the top, so every opening starts there.
TEST_F(Panel, EveryOpeningStartsAtTheTop) {
  make();
  std::vector<SessionInfo> many;
  for (int i = 0; i < 30; ++i) many.push_back(test::session("s" + std::to_string(i), SessionStatus::idle, h.now - i));
  h.state.setSessions(many);
  h.state.setExpanded(true);
  settle();
  QScrollBar* bar = panel->scrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  const int scrolled = bar->value();
  ASSERT_GT(scrolled, 0);
  h.state.setExpanded(false);
  h.state.setPermissionRequests({request("r.json")});
  settle();
  EXPECT_EQ(bar->value(), scrolled) << "nothing moves while collapsed";
  h.state.setExpanded(true);
  settle();
  EXPECT_EQ(bar->value(), 0);
  ASSERT_EQ(panel->approveCards().size(), 1u);
  const QWidget* card = panel->approveCards()[0];
  EXPECT_GE(card->mapTo(panel->scrollArea()->viewport(), QPoint()).y(), 0) << "the card that opened it is in sight";

  // While it stays open, scans leave the scroll position alone.
  bar->setValue(bar->maximum() / 2);
  const int middle = bar->value();
  h.state.setSessions(many);
  h.state.setExpanded(true);  // an equal assignment is no opening
  settle();
  EXPECT_EQ(bar->value(), middle);
}

TEST_F(Panel, OrphanProcesses) {
  make();
  h.state.setOrphanProcesses({test::process(11, "/w/alpha"), test::process(12)});
  settle();
  EXPECT_FALSE(panel->orphanCaption()->parentWidget()->parentWidget()->isHidden());
  EXPECT_EQ(panel->orphanCaption()->text(), "ALSO RUNNING");
  const auto rows = panel->processRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->nameLabel()->text(), "alpha");
  EXPECT_EQ(rows[1]->nameLabel()->text(), "claude");
  EXPECT_EQ(rows[0]->mapTo(panel->listContent(), QPoint()).x(), 16);
  h.state.setOrphanProcesses({test::process(12)});
  settle();
  ASSERT_EQ(panel->processRows().size(), 1u);
  EXPECT_EQ(panel->processRows()[0], rows[1]);
}

TEST_F(Panel, ContextMenu) {
  make();
  int quits = 0;
  panel->setQuitAction([&] { ++quits; });
  std::unique_ptr<QMenu> menu(panel->makeContextMenu());
  auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 7);
  EXPECT_EQ(actions[0]->text(), "Pin open");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "Start at login");
  EXPECT_EQ(actions[3]->text(), "Open settings");
  EXPECT_EQ(actions[4]->text(), "Restart");
  EXPECT_TRUE(actions[5]->isSeparator());
  EXPECT_EQ(actions[6]->text(), "Quit Quillstone");
  actions[0]->trigger();
  EXPECT_TRUE(h.state.pinned());
  EXPECT_TRUE(h.state.expanded());
  settle();
  EXPECT_FALSE(panel->header()->pinMark()->isHidden());
  std::unique_ptr<QMenu> again(panel->makeContextMenu());
  EXPECT_EQ(again->actions()[0]->text(), "Unpin");
  again->actions()[6]->trigger();
  EXPECT_EQ(quits, 1);
}

QAction* menuAction(QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions())
    if (a->text() == text) return a;
  return nullptr;
}

// The login entry lives in the autostart directory of the configuration in force.
TEST_F(Panel, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  test::TempDir home;
  test::ScopedEnv homeEnv("HOME", home.path());
  test::ScopedEnv config("XDG_CONFIG_HOME", home / "config");
  const std::string entry = home / "config/autostart/quillstone.desktop";
  make();

  std::unique_ptr<QMenu> first(panel->makeContextMenu());
  QAction* login = menuAction(*first, "Start at login");
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->isCheckable());
  EXPECT_FALSE(login->isChecked());
  login->trigger();
  ASSERT_TRUE(test::exists(entry));
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  EXPECT_NE(test::readFile(entry).find("\nExec=" + std::string(self, std::size_t(n)) + "\n"), std::string::npos)
      << test::readFile(entry);

  std::unique_ptr<QMenu> second(panel->makeContextMenu());
  login = menuAction(*second, "Start at login");
  EXPECT_TRUE(login->isChecked());
  login->trigger();
  EXPECT_FALSE(test::exists(entry));
  std::unique_ptr<QMenu> third(panel->makeContextMenu());
  EXPECT_FALSE(menuAction(*third, "Start at login")->isChecked());

  // A desktop's own "off" switch is shown as off.
  test::writeFile(entry, "[Desktop Entry]\nType=Application\nExec=quillstone\nHidden=true\n");
  std::unique_ptr<QMenu> fourth(panel->makeContextMenu());
  EXPECT_FALSE(menuAction(*fourth, "Start at login")->isChecked());
}

TEST_F(Panel, OpenSettingsHandsTheFileToXdgOpen) {
  test::TempDir home;
  test::ScopedEnv homeEnv("HOME", home.path());
  test::ScopedEnv config("XDG_CONFIG_HOME", home / "config");
  // A stand-in xdg-open first on PATH records what it was asked to open.
  const std::string opened = home / "opened";
  test::writeFile(home / "bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > " + opened + ".part && mv " + opened +
                                             ".part " + opened + "\n");
  chmod((home / "bin/xdg-open").c_str(), 0755);
  const char* path = std::getenv("PATH");
  test::ScopedEnv pathEnv("PATH", home / "bin" + ":" + (path ? path : "/usr/bin:/bin"));
  make();

  std::unique_ptr<QMenu> menu(panel->makeContextMenu());
  QAction* open = menuAction(*menu, "Open settings");
  ASSERT_NE(open, nullptr);
  open->trigger();
  const std::string settings = home / "config/quillstone/settings.json";
  ASSERT_TRUE(test::waitFor([&] { return test::exists(opened); }));
  EXPECT_EQ(test::readFile(opened), settings + "|");
  EXPECT_NE(test::readFile(settings).find("wingWidth"), std::string::npos) << "the template was written first";
}

TEST_F(Panel, OpenSettingsWhereNothingOpensJsonSaysSoAndOffersThePath) {
  test::TempDir home;
  test::ScopedEnv homeEnv("HOME", home.path());
  test::ScopedEnv config("XDG_CONFIG_HOME", home / "config");
  // xdg-open's answer when no application is set for the type.
  test::writeFile(home / "bin/xdg-open", "#!/bin/sh\nexit 3\n");
  chmod((home / "bin/xdg-open").c_str(), 0755);
  const char* path = std::getenv("PATH");
  test::ScopedEnv pathEnv("PATH", home / "bin" + ":" + (path ? path : "/usr/bin:/bin"));
  // The answer comes from xdg-open's waiting thread, as in the running panel.
  installQtMainThreadDispatcher();
  make();
  std::unique_ptr<QMenu> menu(panel->makeContextMenu());
  menuAction(*menu, "Open settings")->trigger();
  QMessageBox* box = nullptr;
  ASSERT_TRUE(test::waitFor([&] {
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "settingsProblem" && w->isVisible()) box = qobject_cast<QMessageBox*>(w);
    return box != nullptr;
  }, 5));
  const std::string settings = home / "config/quillstone/settings.json";
  EXPECT_NE(box->text().toStdString().find("no application is set to open JSON files"), std::string::npos);
  EXPECT_NE(box->informativeText().toStdString().find(settings), std::string::npos);
  QAbstractButton* copy = nullptr;
  for (QAbstractButton* b : box->buttons())
    if (b->text() == "Copy path") copy = b;
  ASSERT_TRUE(copy);
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), settings);
  box->close();
}

// Below the list, so that it moves no card or row that the pointer may be on.
TEST_F(Panel, ANoticeShowsBelowTheListUntilClicked) {
  make();
  h.state.setPermissionRequests({request("r1.json")});
  settle();
  EXPECT_FALSE(panel->notice()->isVisibleTo(panel.get()));
  const int before = panel->panelHeight();
  ASSERT_EQ(panel->approveCards().size(), 1u);
  const QPoint card = panel->approveCards()[0]->mapTo(panel.get(), QPoint(0, 0));
  panel->showNotice("settings.json: unknown key \"colour\"; it is ignored");
  settle();
  EXPECT_EQ(panel->approveCards()[0]->mapTo(panel.get(), QPoint(0, 0)), card) << "the card did not move";
  EXPECT_TRUE(panel->notice()->isVisibleTo(panel.get()));
  EXPECT_GT(panel->panelHeight(), before);
  QTest::mouseClick(panel->notice(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(panel->notice()->isVisibleTo(panel.get()));
  EXPECT_EQ(panel->panelHeight(), before);
}

TEST_F(Panel, RestartRunsTheRestartAction) {
  make();
  int restarts = 0;
  panel->setRestartAction([&] { ++restarts; });
  std::unique_ptr<QMenu> menu(panel->makeContextMenu());
  QAction* restart = menuAction(*menu, "Restart");
  ASSERT_NE(restart, nullptr);
  restart->trigger();
  EXPECT_EQ(restarts, 1);
}

// A menu dismissed by a click elsewhere leaves the panel without a leave event
// of its own, yet the pointer is gone: the panel must still collapse.
TEST_F(Panel, MenuDismissedOutsideLetsThePanelCollapse) {
  make();
  h.state.hoverChanged(true);
  panel->move(100, 0);
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), panel->mapToGlobal(QPoint(20, 20)));
  QApplication::sendEvent(panel.get(), &event);
  QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  QCursor::setPos(1200, 700);
  menu->hide();
  EXPECT_TRUE(test::waitUntil([&] { return !h.state.expanded(); }, 3000));

  // Dismissed with the pointer still over the panel: it stays open.
  h.state.hoverChanged(true);
  QApplication::sendEvent(panel.get(), &event);
  menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  QCursor::setPos(panel->mapToGlobal(QPoint(30, 30)));
  menu->hide();
  test::spin(600);
  EXPECT_TRUE(h.state.expanded());
}

TEST_F(Panel, ShapeHasRoundedBottomCorners) {
  make();
  const QImage image = test::render(*panel);
  EXPECT_EQ(qAlpha(image.pixel(0, image.height() - 1)), 0);
  EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);  // no notch: top corners rounded too
  EXPECT_EQ(QColor(image.pixel(310, image.height() - 3)).rgb(), Theme::background().rgb());
}

// Two transcripts of one Claude Code session (same sessionId, different files)
// that both finished: each keeps one card, and later scans make no more.
TEST_F(Panel, CompletionCardsOfTwoTranscriptsWithOneSessionIdStayTwo) {
  make();
  const double t = h.now;
  SessionInfo a = test::session("a", SessionStatus::done, t);
  SessionInfo b = test::session("b", SessionStatus::done, t - 5);
  b.sessionId = a.sessionId;
  h.state.setSessions({a, b});
  h.state.setRecentCompletions({{a.sessionId, t}});
  settle();
  auto shownCards = [&] {
    int n = 0;
    for (QWidget* w : panel->listContent()->findChildren<QWidget*>())
      if (w->objectName().startsWith("done:") && !w->isHidden()) ++n;
    return n;
  };
  EXPECT_EQ(shownCards(), 2);
  const int made = cards->made;
  for (int scan = 0; scan < 3; ++scan) {
    h.state.setSessions({a, b});
    settle();
  }
  EXPECT_EQ(shownCards(), 2);
  EXPECT_EQ(panel->completionCards().size(), 2u);
  EXPECT_EQ(cards->made, made);
}

}  // namespace
}  // namespace qs
