#include <QTest>

#include "UiTestSupport.h"
#include "ui/Badge.h"
#include "ui/CompactSessionRow.h"
#include "ui/ContextGauge.h"
#include "ui/JumpButton.h"
#include "ui/PrimarySessionRow.h"
#include "ui/ProcessChip.h"
#include "ui/ProcessRow.h"
#include "ui/StatusDot.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {
namespace {

struct Rows : ::testing::Test {
  test::StateHarness h;
  SessionInfo s = [this] {
    SessionInfo made = test::session("a", SessionStatus::working, h.now - 300);
    made.lastPrompt = "fix the build";
    made.activity = "Running make test";
    made.todo = TodoProgress{2, 5};
    ClaudeProcess p = test::process(4242, "/home/u/proj");
    p.terminalName = "xterm";
    p.terminalPid = 4000;
    made.process = p;
    return made;
  }();
  void SetUp() override { h.state.setSessions({s}); }
};

TEST_F(Rows, PrimaryRowShowsTheSession) {
  PrimarySessionRow row(h.state, s);
  row.resize(560, row.sizeHint().height());
  row.show();
  EXPECT_EQ(row.titleLabel()->text(), "Title a");
  EXPECT_EQ(row.promptLabel()->text(), "You: fix the build");
  EXPECT_EQ(row.activityLabel()->text(), "Running make test");
  EXPECT_EQ(row.activityLabel()->color(), Theme::accentBlue());
  EXPECT_EQ(row.icon()->color(), Theme::accentBlue());
  EXPECT_EQ(row.todoLabel()->text(), "2/5");
  EXPECT_DOUBLE_EQ(row.todoBar()->fraction(), 0.4);
  EXPECT_EQ(row.todoBar()->width(), 90);
  EXPECT_FALSE(row.chip()->isHidden());
  EXPECT_EQ(row.chip()->cpuLabel()->text(), "12%");
  EXPECT_EQ(row.chip()->toolTip(), "claude running \u00B7 pid 4242 \u00B7 up 05:12");
  EXPECT_EQ(row.modelBadge()->text(), "Opus");
  EXPECT_EQ(row.terminalBadge()->text(), "xterm");
  EXPECT_EQ(row.projectBadge()->text(), "proj-a");
  EXPECT_EQ(row.ageLabel()->text(), "5m");
  EXPECT_EQ(row.jumpButton()->size(), QSize(22, 22));
  EXPECT_EQ(row.jumpButton()->toolTip(), "Jump to this session's terminal");
  // Badges in order: chip, model, terminal, project, age, jump.
  EXPECT_LT(row.chip()->x(), row.modelBadge()->x());
  EXPECT_LT(row.modelBadge()->x(), row.terminalBadge()->x());
  EXPECT_LT(row.terminalBadge()->x(), row.projectBadge()->x());
  EXPECT_LT(row.projectBadge()->x(), row.ageLabel()->x());
  EXPECT_LT(row.ageLabel()->x(), row.jumpButton()->x());
}

TEST_F(Rows, OptionalPartsDisappear) {
  SessionInfo bare = s;
  bare.process.reset();
  bare.lastPrompt.reset();
  bare.activity.reset();
  bare.todo = TodoProgress{0, 0};
  PrimarySessionRow row(h.state, bare);
  EXPECT_TRUE(row.chip()->isHidden());
  EXPECT_TRUE(row.terminalBadge()->isHidden());
  EXPECT_TRUE(row.promptLabel()->isHidden());
  EXPECT_TRUE(row.activityLabel()->isHidden());
  EXPECT_TRUE(row.todoRow()->isHidden());
  SessionInfo noTerminal = s;
  noTerminal.process->terminalName.reset();
  row.setSession(noTerminal);
  EXPECT_FALSE(row.chip()->isHidden());
  EXPECT_TRUE(row.terminalBadge()->isHidden());
}

TEST_F(Rows, ClicksSelectAndDoubleClicksJump) {
  CompactSessionRow row(h.state, s);
  row.resize(560, 26);
  row.show();
  QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_EQ(h.state.selectedSessionId(), s.id);
  QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_FALSE(h.state.selectedSessionId().has_value());
  QTest::mouseDClick(&row, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_EQ(h.desktop.jumpedTo, std::vector<std::string>{s.id});
  QTest::mouseClick(row.jumpButton(), Qt::LeftButton);
  EXPECT_EQ(h.desktop.jumpedTo.size(), 2u);
}

TEST_F(Rows, ActivityLineOfAFinishedSessionJumps) {
  PrimarySessionRow row(h.state, s);
  row.resize(560, row.sizeHint().height());
  row.show();
  QApplication::processEvents();
  QTest::mouseClick(row.activityLabel(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(h.state.selectedSessionId(), s.id);  // working: toggles the detail
  EXPECT_TRUE(h.desktop.jumpedTo.empty());
  SessionInfo done = s;
  done.status = SessionStatus::done;
  row.setSession(done);
  EXPECT_EQ(row.activityLabel()->color(), Theme::accentGreen());
  QTest::mouseClick(row.activityLabel(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(h.desktop.jumpedTo, std::vector<std::string>{s.id});
  EXPECT_EQ(h.state.selectedSessionId(), s.id);
}

TEST_F(Rows, CompactRow) {
  SessionInfo idle = s;
  idle.status = SessionStatus::idle;
  idle.title = std::string(300, 'x');
  CompactSessionRow row(h.state, idle);
  row.resize(560, 26);
  row.show();
  QApplication::processEvents();
  EXPECT_EQ(row.dot()->status(), SessionStatus::idle);
  EXPECT_EQ(row.titleLabel()->color(), Theme::textSecondary());
  // The trailing group wins: the long title is cut, the jump button stays inside the row.
  EXPECT_TRUE(row.titleLabel()->shownText().endsWith(QChar(0x2026)));
  EXPECT_LE(row.jumpButton()->geometry().right(), 559);
  EXPECT_GE(row.jumpButton()->x(), 0);
  row.setSession(s);
  EXPECT_EQ(row.titleLabel()->color(), Theme::textPrimary());
  EXPECT_EQ(row.dot()->status(), SessionStatus::working);
}

// A turn that ended in an API error: done by its status word, but drawn as
// failed, with the error as its activity line.
TEST_F(Rows, ASessionThatStoppedWithAnErrorIsDrawnAsFailed) {
  SessionInfo failed = s;
  failed.status = SessionStatus::done;
  failed.errorText = "API Error: 500 Internal server error";
  failed.activity = failed.errorText;
  PrimarySessionRow primary(h.state, failed);
  EXPECT_EQ(primary.activityLabel()->text(), "API Error: 500 Internal server error");
  EXPECT_EQ(primary.activityLabel()->color(), Theme::warningRed());
  EXPECT_EQ(primary.icon()->color(), Theme::warningRed());
  CompactSessionRow compact(h.state, failed);
  EXPECT_TRUE(compact.dot()->failed());
  EXPECT_EQ(compact.dot()->color(), Theme::warningRed());
  EXPECT_EQ(compact.dot()->status(), SessionStatus::done);
  // The compact row says the error after the title, as far as room goes.
  compact.resize(560, compact.sizeHint().height());
  compact.show();
  QApplication::processEvents();
  EXPECT_FALSE(compact.errorLabel()->isHidden());
  EXPECT_EQ(compact.errorLabel()->text(), "API Error: 500 Internal server error");
  EXPECT_EQ(compact.errorLabel()->color(), Theme::warningRed());
  EXPECT_GT(compact.errorLabel()->x(), compact.titleLabel()->geometry().right());
  EXPECT_FALSE(compact.errorLabel()->shownText().isEmpty());
  EXPECT_EQ(compact.toolTip(), "Stopped with an error: API Error: 500 Internal server error");
  // The next turn succeeds: green again.
  failed.errorText.reset();
  primary.setSession(failed);
  compact.setSession(failed);
  EXPECT_EQ(primary.icon()->color(), Theme::accentGreen());
  EXPECT_EQ(compact.dot()->color(), Theme::accentGreen());
  EXPECT_TRUE(compact.errorLabel()->isHidden());
  EXPECT_EQ(compact.toolTip(), "");
}

TEST_F(Rows, BranchBesideTheProjectAndContextFillOfARunningSession) {
  SessionInfo withBranch = s;
  withBranch.branch = "feature/retry-queue";
  withBranch.contextTokens = 90000;
  PrimarySessionRow primary(h.state, withBranch);
  primary.resize(560, primary.sizeHint().height());
  primary.show();
  CompactSessionRow compact(h.state, withBranch);
  compact.resize(560, 26);
  compact.show();
  QApplication::processEvents();
  for (SessionRow* row : std::initializer_list<SessionRow*>{&primary, &compact}) {
    EXPECT_FALSE(row->branchBadge()->isHidden());
    EXPECT_EQ(row->branchBadge()->text(), "feature/retry-queue");
    EXPECT_LT(row->projectBadge()->x(), row->branchBadge()->x());
    EXPECT_LT(row->branchBadge()->x(), row->contextGauge()->x());
    EXPECT_LT(row->contextGauge()->x(), row->ageLabel()->x());
    EXPECT_FALSE(row->contextGauge()->isHidden());
    EXPECT_EQ(row->contextGauge()->text(), "45%");
    EXPECT_EQ(row->contextGauge()->color(), Theme::accentCyan());
  }
  // From 80 % of the window the fill takes the warning colour.
  withBranch.contextTokens = 160000;
  primary.setSession(withBranch);
  EXPECT_EQ(primary.contextGauge()->text(), "80%");
  EXPECT_EQ(primary.contextGauge()->color(), Theme::warningRed());
  // A long branch is cut; a finished session without a process shows no fill.
  SessionInfo finished = withBranch;
  finished.branch = std::string(40, 'b');
  finished.status = SessionStatus::done;
  finished.process.reset();
  primary.setSession(finished);
  EXPECT_EQ(primary.branchBadge()->text(), QString(24, 'b') + QChar(0x2026));
  EXPECT_TRUE(primary.contextGauge()->isHidden());
  finished.branch.reset();
  finished.status = SessionStatus::working;
  finished.contextTokens.reset();
  primary.setSession(finished);
  EXPECT_TRUE(primary.branchBadge()->isHidden());
  EXPECT_TRUE(primary.contextGauge()->isHidden());
}

TEST(ContextGauge, FollowsTheContextWindowSetting) {
  Settings settings;
  settings.contextWindow = 1000000;
  test::StateHarness h(settings);
  SessionInfo s = test::session("a", SessionStatus::working, h.now - 10);
  s.contextTokens = 900000;
  CompactSessionRow row(h.state, s);
  EXPECT_EQ(row.contextGauge()->text(), "90%");
  EXPECT_DOUBLE_EQ(row.contextGauge()->shownFraction(), 0.9);
  EXPECT_EQ(row.contextGauge()->toolTip(), "Context: 900000 of 1000000 tokens");
  // The tooltip shows only where the pointer's events reach the gauge, and a click there still selects the row.
  row.resize(560, row.sizeHint().height());
  row.show();
  EXPECT_EQ(row.childAt(row.contextGauge()->geometry().center()), row.contextGauge());
  QTest::mouseClick(row.contextGauge(), Qt::LeftButton);
  EXPECT_EQ(h.state.selectedSessionId(), s.id);
  // Beyond the window the bar is full and the text says by how much.
  EXPECT_DOUBLE_EQ(ContextGauge::fraction(1500000, 1000000), 1.5);
  EXPECT_DOUBLE_EQ(ContextGauge::fraction(10, 0), 10);
  EXPECT_EQ(ContextGauge::colorFor(0.79), Theme::accentCyan());
  EXPECT_EQ(ContextGauge::colorFor(0.8), Theme::warningRed());
}

TEST(ProcessRow, NamesAndFigures) {
  ProcessRow named(test::process(77, "/home/u/work/quill"));
  EXPECT_EQ(named.nameLabel()->text(), "quill");
  EXPECT_EQ(named.pidLabel()->text(), "pid 77");
  EXPECT_EQ(named.cpuLabel()->text(), "12%");
  EXPECT_EQ(named.elapsedLabel()->text(), "05:12");
  ProcessRow anonymous(test::process(78));
  EXPECT_EQ(anonymous.nameLabel()->text(), "claude");
  EXPECT_EQ(ProcessChip::cpuText(99.5), "100%");
  EXPECT_EQ(ProcessChip::cpuText(0.4), "0%");
}

}  // namespace
}  // namespace qs
