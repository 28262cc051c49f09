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
  // The panel is never the active window, and Qt shows tooltips only there unless told.
  EXPECT_TRUE(c->panel()->testAttribute(Qt::WA_AlwaysShowToolTips));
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

// The `screen` setting picks the screen the panel hangs from, whenever screens change.
TEST(NotchWindowControllerScreens, TheScreenSettingIsHonouredOnEveryChange) {
  auto screenAt = [](int x, const char* name, bool primary, bool pointer) {
    NotchMetrics::Screen s;
    s.frame = NotchWindowController::fromQt(QRect(x, 0, 1000, 800));
    s.visibleFrame = NotchWindowController::fromQt(QRect(x, 20, 1000, 780));
    s.isMain = primary;
    s.name = name;
    s.underPointer = pointer;
    return s;
  };
  struct Case {
    std::string setting;
    int centreX;
  };
  for (const Case& c : {Case{"primary", 500}, Case{"HDMI-1", 1500}, Case{"pointer", 2500}, Case{"VGA-7", 500}}) {
    Settings settings;
    settings.screen = c.setting;
    test::StateHarness h(settings);
    NotchWindowController controller(h.state);
    controller.screensChanged({screenAt(0, "eDP-1", true, false), screenAt(1000, "HDMI-1", false, false),
                               screenAt(2000, "DP-2", false, true)});
    QApplication::processEvents();
    EXPECT_NEAR(controller.panel()->geometry().center().x(), c.centreX, 1) << c.setting;
    EXPECT_EQ(controller.panel()->geometry().top(), 20) << c.setting;
  }
  // The live screens carry their names.
  const auto live = NotchWindowController::currentScreens();
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(live.front().name, QGuiApplication::screens().front()->name().toStdString());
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
