// The open panel without a mouse: Tab and the arrows walk the cards and rows
// top to bottom, a digit answers the focused card, Enter jumps, Escape closes.
#include <QScrollArea>
#include <QTest>

#include "CardTestSupport.h"
#include "ui/ApproveCard.h"
#include "ui/AskCard.h"
#include "ui/CardSlots.h"
#include "ui/ExpandedPanel.h"
#include "ui/SessionRow.h"

namespace qs {
namespace {

struct Keyboard : ::testing::Test {
  test::ScriptedState h;
  std::unique_ptr<ExpandedPanel> panel;
  int closes = 0;

  void SetUp() override {
    h.desktop.canType = true;
    h.desktop.recordQueries = false;
    SessionInfo x = test::session("x", SessionStatus::waiting, h.now - 10);
    SessionInfo y = test::session("y", SessionStatus::waiting, h.now - 20);
    y.ask = AskQuestion{"Which database?", {"SQLite", "Postgres", "MySQL"}};
    SessionInfo z = test::session("z", SessionStatus::working, h.now - 30);
    for (SessionInfo* s : {&x, &y, &z}) {
      ClaudeProcess p = test::process(4000 + int(s->sessionId.back()), "/src/app");
      p.terminalPid = 777;
      p.terminalName = "xterm";
      s->process = p;
    }
    h.state.setSessions({x, y, z});
    PermissionRequest r;
    r.id = "a.json";
    r.sessionId = x.sessionId;
    r.message = "Allow?";
    r.tool = "Bash(rm -rf build)";
    h.state.setPermissionRequests({r});
    NotchMetrics m;
    m.screenFrame = {0, 0, 1280, 800};
    m.topY = 800;
    panel = std::make_unique<ExpandedPanel>(h.state, m, CardSlots::standard());
    panel->setCloseAction([this] { ++closes; });
    test::showAt(*panel, ExpandedPanel::kWidth);
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  }

  // The focus stop that holds the focus now, as its place in the list.
  int focusedStop() const {
    const auto stops = panel->focusStops();
    for (std::size_t i = 0; i < stops.size(); ++i)
      if (stops[i]->hasFocus()) return int(i);
    return -1;
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : panel.get();
    QTest::keyClick(target, key, modifiers);
    test::settle();
  }
};

TEST_F(Keyboard, TabAndArrowsWalkTheCardsAndRowsInOrder) {
  const auto stops = panel->focusStops();
  // The permission card, the question card, then the three rows.
  ASSERT_EQ(stops.size(), 5u);
  EXPECT_TRUE(qobject_cast<ApproveCard*>(stops[0]));
  EXPECT_TRUE(qobject_cast<AskCard*>(stops[1]));
  for (std::size_t i = 2; i < 5; ++i) EXPECT_TRUE(qobject_cast<SessionRow*>(stops[i]));
  panel->focusFirst();
  EXPECT_EQ(focusedStop(), 0);
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int expected;
  };
  const Step steps[] = {{Qt::Key_Tab, {}, 1},          {Qt::Key_Down, {}, 2}, {Qt::Key_Down, {}, 3},
                        {Qt::Key_Tab, {}, 4},          {Qt::Key_Tab, {}, 0},  {Qt::Key_Up, {}, 4},
                        {Qt::Key_Backtab, Qt::ShiftModifier, 3}, {Qt::Key_Up, {}, 2}};
  for (const Step& s : steps) {
    press(s.key, s.modifiers);
    EXPECT_EQ(focusedStop(), s.expected) << "after key " << s.key;
  }
}

TEST_F(Keyboard, DigitsAnswerTheFocusedCardOnly) {
  panel->focusFirst();
  QTest::qWait(ApproveCard::kSettleMs + 50);  // new cards take no answer at once
  press(Qt::Key_7);  // the inbox card has two buttons: Allow and Deny
  press(Qt::Key_3);
  EXPECT_TRUE(h.desktop.dismissed.empty());
  press(Qt::Key_2);
  EXPECT_EQ(h.desktop.dismissed, std::vector<std::string>{"a.json"});
  EXPECT_EQ(h.desktop.calls.back(), "pressEscape");
  test::settle();
  // The answered card goes once the pointer has left: the question card then leads.
  h.state.hoverChanged(true);
  h.state.hoverChanged(false);
  test::settle();
  panel->focusFirst();
  ASSERT_TRUE(qobject_cast<AskCard*>(panel->focusStops()[0]));
  h.desktop.typedOption = 0;
  press(Qt::Key_2);
  EXPECT_EQ(h.desktop.typedOption, 2);
  // On a row a digit answers nothing.
  h.desktop.typedOption = 0;
  press(Qt::Key_Down);
  ASSERT_TRUE(qobject_cast<SessionRow*>(QApplication::focusWidget()));
  press(Qt::Key_1);
  EXPECT_EQ(h.desktop.typedOption, 0);
}

TEST_F(Keyboard, EnterJumpsAndEscapeCloses) {
  panel->focusFirst();
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  auto* row = qobject_cast<SessionRow*>(QApplication::focusWidget());
  ASSERT_TRUE(row);
  const std::string id = row->session().id;
  press(Qt::Key_Return);
  EXPECT_EQ(h.desktop.jumpedTo.size(), 1u);
  h.desktop.jumpedTo.clear();
  // Enter on the permission card raises its session's terminal too.
  panel->focusFirst();
  press(Qt::Key_Enter);
  EXPECT_EQ(h.desktop.jumpedTo.size(), 1u);
  EXPECT_TRUE(h.desktop.dismissed.empty()) << "Enter answers nothing";
  EXPECT_EQ(closes, 0);
  press(Qt::Key_Escape);
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace qs
