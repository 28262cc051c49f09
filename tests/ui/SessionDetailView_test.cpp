#include <QLineEdit>
#include <QSignalSpy>

#include "CardTestSupport.h"
#include "ui/CardSlots.h"
#include "ui/ContextGauge.h"
#include "ui/ExpandedPanel.h"
#include "ui/SessionDetailView.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/WorkingSpinner.h"

namespace qs {
namespace {

LogEvent event(const std::string& id, LogEvent::Kind kind, const std::string& label) {
  LogEvent e;
  e.id = id;
  e.kind = kind;
  e.label = label;
  return e;
}

SessionInfo headless() {
  SessionInfo s = test::session("h", SessionStatus::done, 1'800'000'000);
  s.events = {event("3.0", LogEvent::Kind::text, "I updated the parser."),
              event("4.0", LogEvent::Kind::tool, "Bash: ninja -C build")};
  return s;
}

struct DetailView : ::testing::Test {
  test::ScriptedState h;
  std::unique_ptr<SessionDetailView> view;

  void make(const SessionInfo& s) {
    h.state.setSessions({s});
    view = std::make_unique<SessionDetailView>(h.state, s);
    test::showAt(*view, 560);
  }
  // Gives the field keyboard focus the way a click does.
  void focusField() {
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::mouseClick(view->field(), Qt::LeftButton, {}, QPoint(5, 5));
    test::settle();
    ASSERT_TRUE(view->promptFocused());
  }
};

TEST_F(DetailView, ActivityLogByKind) {
  make(headless());
  ASSERT_EQ(view->logEntries().size(), 2u);
  EXPECT_TRUE(view->emptyLog()->isHidden());
  auto* text = view->logEntries()[0];
  auto* tool = view->logEntries()[1];
  EXPECT_EQ(text->label()->text(), "I updated the parser.");
  EXPECT_EQ(text->dotColor(), Theme::accentGreen());
  EXPECT_EQ(text->label()->color(), Theme::textPrimary());
  EXPECT_EQ(text->label()->textFont().weight(), QFont::Medium);
  EXPECT_EQ(tool->label()->text(), "Bash: ninja -C build");
  EXPECT_EQ(tool->dotColor(), Theme::textTertiary());
  EXPECT_EQ(tool->label()->color(), Theme::textSecondary());
  EXPECT_EQ(tool->label()->textFont().weight(), QFont::Normal);
  EXPECT_TRUE(tool->label()->textFont().fixedPitch() || tool->label()->textFont().styleHint() == QFont::Monospace);

  // A long label wraps onto two lines at most instead of widening the view.
  SessionInfo s = headless();
  s.events[1].label = std::string(600, 'x');
  view->setSession(s);
  test::settle();
  EXPECT_EQ(view->logEntries()[1], tool) << "updated in place";
  EXPECT_LE(view->width(), 560);
  EXPECT_EQ(tool->label()->shownText().count('\n'), 1);
}

TEST_F(DetailView, ContextFillAboveTheLogFollowsEachScan) {
  SessionInfo s = headless();
  make(s);
  EXPECT_TRUE(view->contextGauge()->isHidden()) << "no size known";
  s.contextTokens = 170000;
  view->setSession(s);
  test::settle();
  EXPECT_FALSE(view->contextGauge()->isHidden());
  EXPECT_EQ(view->contextGauge()->text(), QStringLiteral("Context 170K / 200K \u00B7 85%"));
  EXPECT_EQ(view->contextGauge()->color(), Theme::warningRed());
  EXPECT_LT(view->contextGauge()->geometry().bottom(), view->logEntries()[0]->mapTo(view.get(), QPoint(0, 0)).y());
  s.contextTokens = 20000;
  view->setSession(s);
  EXPECT_EQ(view->contextGauge()->text(), QStringLiteral("Context 20K / 200K \u00B7 10%"));
  EXPECT_EQ(view->contextGauge()->color(), Theme::accentCyan());
}

TEST_F(DetailView, AnApiErrorShowsBelowTheLogUntilTheNextTurn) {
  SessionInfo s = headless();
  make(s);
  EXPECT_TRUE(view->apiErrorLine()->isHidden());
  s.errorText = "API Error: 529 Overloaded";
  view->setSession(s);
  EXPECT_FALSE(view->apiErrorLine()->isHidden());
  EXPECT_EQ(view->apiErrorLine()->text(), "Stopped with an error: API Error: 529 Overloaded");
  EXPECT_EQ(view->apiErrorLine()->color(), Theme::warningRed());
  EXPECT_GT(view->apiErrorLine()->y(), view->logEntries().back()->y());
  s.errorText.reset();
  view->setSession(s);
  EXPECT_TRUE(view->apiErrorLine()->isHidden());
}

TEST_F(DetailView, NoEventsShowsNoRecentActivity) {
  SessionInfo s = headless();
  s.events.clear();
  make(s);
  EXPECT_TRUE(view->logEntries().empty());
  EXPECT_FALSE(view->emptyLog()->isHidden());
  EXPECT_EQ(view->emptyLog()->text(), "No recent activity");
  EXPECT_EQ(view->emptyLog()->color(), Theme::textTertiary());
}

TEST_F(DetailView, LiveProcessGetsThePromptItThereLineAndItsTerminalName) {
  SessionInfo s = headless();
  s.process = test::process(99, "/src");
  s.process->terminalName = "Konsole";
  make(s);
  EXPECT_FALSE(view->activeLine()->isHidden());
  EXPECT_EQ(view->activeLine()->text(), "Session is active in the terminal — prompt it there");
  EXPECT_TRUE(view->promptColumn()->isHidden());
  EXPECT_EQ(view->terminalLabel()->text(), "Konsole");
  EXPECT_EQ(view->terminalLabel()->color(), Theme::accentBlue());
  EXPECT_EQ(view->terminalButton()->toolTip(), "Open this session's terminal window");

  s.process->terminalName.reset();
  view->setSession(s);
  EXPECT_EQ(view->terminalLabel()->text(), "Terminal");
  s.process.reset();
  view->setSession(s);
  EXPECT_EQ(view->terminalLabel()->text(), "Terminal");
  EXPECT_TRUE(view->activeLine()->isHidden());
  EXPECT_FALSE(view->promptColumn()->isHidden());

  test::click(view->terminalButton());
  EXPECT_EQ(h.desktop.calls, std::vector<std::string>{"jumpToTerminal"});
}

TEST_F(DetailView, SendButtonFollowsTheDraft) {
  make(headless());
  EXPECT_EQ(view->field()->placeholderText(), "Prompt this session…");
  EXPECT_FALSE(view->sendButton()->isEnabled());
  EXPECT_EQ(view->sendSymbol()->color(), Theme::textTertiary());
  EXPECT_EQ(view->sendSymbol()->name(), "arrow.up.circle.fill");

  // Spaces enable the button, but a click sends nothing.
  view->field()->setText("   ");
  EXPECT_TRUE(view->sendButton()->isEnabled());
  EXPECT_EQ(view->sendSymbol()->color(), Theme::accentBlue());
  test::click(view->sendButton());
  EXPECT_TRUE(h.desktop.prompts.empty());
  EXPECT_EQ(view->draft(), "   ");

  view->field()->setText("run the tests");
  test::click(view->sendButton());
  EXPECT_EQ(h.desktop.prompts, std::vector<std::string>{"run the tests"});
  EXPECT_EQ(view->draft(), "");
}

TEST_F(DetailView, ReturnSubmitsClearsFocusAndShowsProgressUntilDone) {
  make(headless());
  focusField();
  EXPECT_TRUE(h.state.editingPrompt());
  QTest::keyClicks(view->field(), "add a changelog entry ");
  QTest::keyClick(view->field(), Qt::Key_Return);
  test::settle();

  EXPECT_EQ(h.desktop.prompts, std::vector<std::string>{"add a changelog entry"});
  EXPECT_EQ(view->draft(), "");
  EXPECT_FALSE(view->promptFocused());
  EXPECT_FALSE(h.state.editingPrompt());
  EXPECT_FALSE(view->field()->isEnabled());
  EXPECT_FALSE(view->progress()->isHidden());
  EXPECT_TRUE(view->sendButton()->isHidden());
  EXPECT_FALSE(view->runningLine()->isHidden());
  EXPECT_EQ(view->runningLine()->text(), "Running headlessly — response will appear as the active session");
  EXPECT_TRUE(view->errorLine()->isHidden());

  ASSERT_TRUE(h.desktop.promptCompletion);
  h.desktop.promptCompletion(std::string("Claude Code not found"));
  test::settle();
  EXPECT_TRUE(view->field()->isEnabled());
  EXPECT_TRUE(view->progress()->isHidden());
  EXPECT_FALSE(view->sendButton()->isHidden());
  EXPECT_TRUE(view->runningLine()->isHidden());
  EXPECT_FALSE(view->errorLine()->isHidden());
  EXPECT_EQ(view->errorLine()->text(), "Claude Code not found");
  EXPECT_EQ(view->errorLine()->color(), Theme::warningRed());
}

TEST_F(DetailView, ErrorWinsOverTheRunningLine) {
  make(headless());
  h.state.setPromptingSessions({view->session().id});
  h.state.setPromptErrors({{view->session().id, "exit status 1"}});
  EXPECT_FALSE(view->errorLine()->isHidden());
  EXPECT_TRUE(view->runningLine()->isHidden());
  EXPECT_FALSE(view->progress()->isHidden());
  // Another session's state does not show here.
  h.state.setPromptingSessions({"other"});
  h.state.setPromptErrors({{"other", "x"}});
  EXPECT_TRUE(view->errorLine()->isHidden());
  EXPECT_TRUE(view->runningLine()->isHidden());
  EXPECT_TRUE(view->field()->isEnabled());
}

TEST_F(DetailView, FocusDrivesEditingPromptAndRemovalResetsIt) {
  make(headless());
  EXPECT_FALSE(h.state.editingPrompt());
  focusField();
  EXPECT_TRUE(h.state.editingPrompt());
  QTest::keyClick(view->field(), Qt::Key_Escape);
  EXPECT_FALSE(view->promptFocused());
  EXPECT_FALSE(h.state.editingPrompt());
  focusField();
  EXPECT_TRUE(h.state.editingPrompt());
  view.reset();
  EXPECT_FALSE(h.state.editingPrompt());
}

// Destroying the view closes it, which moves the focus out of the field:
// that must not reach the half-destroyed view (one reset of the flag only).
TEST_F(DetailView, DestroyedWhileTheFieldHasTheFocus) {
  make(headless());
  focusField();
  QSignalSpy changes(&h.state, &AppState::editingPromptChanged);
  view.reset();
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(h.state.editingPrompt());
}

// ---- Inside the panel -----------------------------------------------------------

NotchMetrics screen() {
  NotchMetrics m;
  m.screenFrame = {0, 0, 1280, 800};
  m.topY = 800;
  return m;
}

TEST(DetailInPanel, DraftAndFocusSurviveScansWhileSelected) {
  test::ScriptedState h;
  SessionInfo s = headless();
  SessionInfo other = test::session("o", SessionStatus::idle, h.now - 100);
  h.state.setSessions({s, other});
  ExpandedPanel panel(h.state, screen());
  panel.resize(ExpandedPanel::kWidth, panel.panelHeight());
  panel.show();
  test::settle();
  h.state.toggleSelection(s.id);
  test::settle();

  auto* detail = qobject_cast<SessionDetailView*>(panel.sessionEntries()[0]->detail());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->draft(), "") << "a fresh view starts empty";
  panel.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  QTest::mouseClick(detail->field(), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::keyClicks(detail->field(), "half-typed");
  ASSERT_TRUE(h.state.editingPrompt());

  // Three scans: same session, then a new event, then a new order.
  for (int scan = 0; scan < 3; ++scan) {
    SessionInfo next = s;
    if (scan >= 1) next.events.push_back(event("9.0", LogEvent::Kind::text, "More work"));
    if (scan == 2) next.lastActivityAt = h.now + 10;
    h.state.applyScan({next, other}, {}, {});
    test::settle();
    ASSERT_EQ(panel.sessionEntries()[0]->detail(), detail) << "scan " << scan;
    EXPECT_EQ(detail->draft(), "half-typed");
    EXPECT_TRUE(detail->promptFocused());
  }
  EXPECT_EQ(detail->logEntries().size(), 3u);
  EXPECT_TRUE(h.state.editingPrompt());

  // Selecting another session drops the view, its draft and the editing flag.
  h.state.toggleSelection(other.id);
  test::settle();
  EXPECT_FALSE(h.state.editingPrompt());
  auto entries = panel.sessionEntries();
  EXPECT_EQ(entries[0]->detail(), nullptr);
  auto* second = qobject_cast<SessionDetailView*>(entries[1]->detail());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->draft(), "");
  EXPECT_FALSE(second->promptFocused());
}

}  // namespace
}  // namespace qs
