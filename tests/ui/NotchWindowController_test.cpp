#include <QPointer>
#include <QScreen>
#include <QTest>

#include "UiTestSupport.h"
#include "ui/ExpandedPanel.h"
#include "ui/NotchWindowController.h"
#include "ui/RootView.h"

namespace qs {
namespace {

TEST(NotchWindowController, YAxisMeetsInOnePlace) {
  const QRect r(10, 20, 300, 40);
  EXPECT_EQ(NotchWindowController::toQt(NotchWindowController::fromQt(r)), r);
  EXPECT_DOUBLE_EQ(NotchWindowController::fromQt(r).maxY(), -20);
}

struct Controller : ::testing::Test {
  test::StateHarness h;
  std::unique_ptr<NotchWindowController> c;
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  void SetUp() override { c = std::make_unique<NotchWindowController>(h.state); }
  void settle() {
    test::waitUntil([&] { return !c->animating(); }, 2000);
    QApplication::processEvents();
  }
};

TEST_F(Controller, CollapsedBarCentredUnderTheTopEdge) {
  EXPECT_TRUE(c->panel()->isVisible());
  EXPECT_FALSE(c->panel()->isActiveWindow());
  const QRect f = c->panel()->geometry();
  EXPECT_EQ(f.size(), QSize(240, 30));
  EXPECT_EQ(f.top(), screen.top());
  EXPECT_NEAR(f.center().x(), QGuiApplication::primaryScreen()->geometry().center().x(), 1);
  const Qt::WindowFlags flags = c->panel()->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(c->panel()->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(Controller, HoverExpandsAndTheFrameFollowsTheContent) {
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(c->panel(), &enter);
  ASSERT_TRUE(test::waitUntil([&] { return h.state.expanded(); }));
  settle();
  const double content = h.state.contentHeight();
  EXPECT_GT(content, 0);
  EXPECT_EQ(c->panel()->geometry(), c->targetFrame(true, content));
  EXPECT_EQ(c->panel()->width(), 664);
  EXPECT_EQ(c->panel()->height(), int(NotchMetrics::expandedHeight(content)));
  EXPECT_EQ(c->panel()->geometry().top(), screen.top());

  const int changes = c->frameChanges();
  h.state.setExpanded(true);
  h.state.setContentHeight(content);
  EXPECT_EQ(c->frameChanges(), changes);
  EXPECT_FALSE(c->animating());

  for (auto [height, expected] : {std::pair{100.0, 148}, {121.0, 149}, {900.0, 588}}) {
    h.state.setContentHeight(height);
    settle();
    EXPECT_EQ(c->panel()->height(), expected) << height;
  }
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(c->panel(), &leave);
  ASSERT_TRUE(test::waitUntil([&] { return !h.state.expanded(); }));
  settle();
  EXPECT_EQ(c->panel()->size(), QSize(240, 30));
}

TEST_F(Controller, ResizeAnimates) {
  h.state.setExpanded(true);
  EXPECT_TRUE(c->animating());
  EXPECT_EQ(c->frame().width(), 664);
  settle();
  EXPECT_EQ(c->panel()->geometry(), c->frame());
}

// Another monitor or a resized top panel moves the window, but the open
// detail view (and a draft typed into it) survives; only a different strip
// or notch rebuilds the views.
TEST_F(Controller, ScreenChangeMovesThePanelAndKeepsTheViews) {
  SessionInfo s = test::session("a", SessionStatus::done, h.now);
  h.state.setSessions({s});
  h.state.setExpanded(true);
  h.state.setSelectedSessionId(s.id);
  settle();
  RootView* root = c->rootView();
  auto entries = root->expandedPanel()->sessionEntries();
  ASSERT_EQ(entries.size(), 1u);
  QPointer<QWidget> detail = entries[0]->detail();
  ASSERT_TRUE(detail);

  NotchMetrics::Screen other;
  other.frame = NotchWindowController::fromQt(QRect(2000, 0, 1280, 800));
  other.visibleFrame = NotchWindowController::fromQt(QRect(2000, 32, 1280, 768));
  other.isMain = true;
  c->screensChanged({other});
  QApplication::processEvents();
  EXPECT_EQ(c->rootView(), root);
  EXPECT_TRUE(detail);
  EXPECT_EQ(c->panel()->geometry().top(), 32);
  EXPECT_EQ(c->panel()->geometry().center().x(), 2000 + 640 - 1);

  NotchMetrics::Screen notched = other;
  notched.topInset = 38;
  c->screensChanged({notched});
  QApplication::processEvents();
  EXPECT_NE(c->rootView(), root);
  EXPECT_TRUE(c->metrics().hasNotch);
}

TEST_F(Controller, FocusIsLentAndHandedBack) {
  EXPECT_EQ(PanelFocus::current(), c.get());
  h.state.setExpanded(true);
  c->takeKeyboardFocus();
  EXPECT_FALSE(c->panel()->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
  h.state.setEditingPrompt(true);
  h.state.setEditingPrompt(false);
  EXPECT_TRUE(c->panel()->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
  c.reset();
  EXPECT_EQ(PanelFocus::current(), nullptr);
}

}  // namespace
}  // namespace qs
