#include "UiTestSupport.h"
#include "ui/ActivityBeacon.h"
#include "ui/CollapsedBar.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/UsageWindowView.h"
#include "ui/WorkingSpinner.h"

namespace qs {
namespace {

NotchMetrics plainScreen() {
  NotchMetrics m;
  m.screenFrame = {0, 0, 1280, 800};
  m.topY = 800;
  return m;
}

PermissionRequest request(const std::string& id, const std::string& sessionId) {
  PermissionRequest r;
  r.id = id;
  r.sessionId = sessionId;
  r.message = "Run make?";
  return r;
}

struct BarFixture : ::testing::Test {
  test::StateHarness h;
  std::unique_ptr<CollapsedBar> bar;
  void make(NotchMetrics m = plainScreen()) {
    bar = std::make_unique<CollapsedBar>(h.state, m);
    bar->resize(bar->sizeHint());
    bar->show();
    QApplication::processEvents();
  }
};

TEST_F(BarFixture, NothingGoingOn) {
  make();
  EXPECT_EQ(bar->size(), QSize(240, 30));
  EXPECT_FALSE(bar->sparkle()->isHidden());
  EXPECT_EQ(bar->sparkle()->color(), Theme::accentOrange());
  EXPECT_TRUE(bar->spinner()->isHidden());
  EXPECT_TRUE(bar->beacon()->isHidden());
  EXPECT_TRUE(bar->scopedLabel()->isHidden());
  EXPECT_EQ(bar->fiveHourView()->labelText()->text(), "5h");
  EXPECT_EQ(bar->weeklyView()->labelText()->text(), "7d");
  EXPECT_EQ(bar->leftWing()->width(), 96);
  EXPECT_EQ(bar->rightWing()->width(), 96);
  EXPECT_EQ(bar->rightWing()->geometry().right(), 239);
}

TEST_F(BarFixture, PermissionRequestCountsAsWaiting) {
  make();
  h.state.setSessions({test::session("a", SessionStatus::working, h.now)});
  h.state.setPermissionRequests({request("r1.json", "sid-other")});
  EXPECT_EQ(bar->workingCount(), 1);
  EXPECT_EQ(bar->waitingCount(), 0);
  EXPECT_EQ(bar->permissionCount(), 1);
  EXPECT_FALSE(bar->spinner()->isHidden());
  EXPECT_TRUE(bar->sparkle()->isHidden());
  // A permission request shows apart from other waiting sessions, in the request cards' colour.
  ActivityBeacon* b = bar->beacon();
  EXPECT_FALSE(b->isHidden());
  EXPECT_EQ(b->color(), Theme::accentOrange());
  EXPECT_EQ(b->numberLabel()->text(), "1");
  EXPECT_EQ(b->toolTip(), "1 permission request(s) waiting for you");
}

// The five-hour reset time shows only when the wing has room for it: a cut
// figure such as "4h5" would read as a different time.
TEST(CollapsedBar, ResetTimeOnlyWhenTheWingHasRoom) {
  for (double wing : {40.0, 96.0, 240.0}) {
    Settings settings;
    settings.wingWidth = wing;
    test::StateHarness h(settings);
    UsageSnapshot usage;
    usage.fiveHour.resetsIn = 4 * 3600 + 59 * 60;
    h.state.setUsage(usage);
    CollapsedBar bar(h.state, plainScreen());
    bar.resize(bar.sizeHint());
    bar.show();
    QApplication::processEvents();
    UsageWindowView* view = bar.fiveHourView();
    const bool shown = !view->resetLabel()->isHidden();
    EXPECT_EQ(view->resetLabel()->text(), "4h59m");
    const QMargins m = bar.leftWing()->layout()->contentsMargins();
    const int room = int(wing) - m.left() - m.right() - bar.leftWing()->layout()->spacing() -
                     bar.sparkle()->sizeHint().width();
    if (shown) { EXPECT_LE(view->sizeHint().width(), room) << wing; }
    EXPECT_EQ(shown, wing == 240.0) << wing;
  }
}

TEST(ActivityBeacon, PriorityOfCounts) {
  struct Case {
    long long working, waiting, completed;
    bool shows;
    QColor colour;
    QString number, tooltip;
  };
  const Case cases[] = {
      {0, 0, 0, false, Theme::accentGreen(), "0", "0 session(s) finished"},
      {2, 0, 0, true, Theme::accentBlue(), "2", "2 session(s) working"},
      {2, 3, 1, true, Theme::accentCyan(), "3", "3 session(s) waiting for you"},
      {0, 0, 3, true, Theme::accentGreen(), "3", "3 session(s) finished"},
      {1, 0, 4, true, Theme::accentBlue(), "1", "1 session(s) working"},
  };
  // Permission requests come first and say how many other sessions wait besides.
  ActivityBeacon asked(1, 2, 0);
  asked.setCounts(1, 2, 0, 3);
  EXPECT_TRUE(asked.shows());
  EXPECT_EQ(asked.color(), Theme::accentOrange());
  EXPECT_EQ(asked.numberText(), "3");
  EXPECT_EQ(asked.tooltipText(), "3 permission request(s) waiting for you, and 2 other session(s) waiting");
  for (const Case& c : cases) {
    ActivityBeacon b(c.working, c.waiting, c.completed);
    EXPECT_EQ(b.shows(), c.shows);
    EXPECT_EQ(b.isHidden(), !c.shows);
    EXPECT_EQ(b.color(), c.colour);
    EXPECT_EQ(b.numberText(), c.number);
    EXPECT_EQ(b.tooltipText(), c.tooltip);
  }
}

TEST(ActivityBeacon, CompletionsDoNotPulse) {
  ActivityBeacon finished(0, 0, 3);
  finished.show();
  test::spin(300);
  EXPECT_TRUE(finished.pulsing());
  EXPECT_EQ(finished.dotOpacity(), 1.0);
  ActivityBeacon working(1, 0, 0);
  working.show();
  test::spin(300);
  EXPECT_LT(working.dotOpacity(), 0.95);
  working.setCounts(0, 0, 0);  // vanishes, and starts afresh when it returns
  EXPECT_TRUE(working.isHidden());
  EXPECT_FALSE(working.pulsing());
}

TEST_F(BarFixture, ScopedWeeklyFigure) {
  make();
  UsageSnapshot u;
  u.weeklyFable = UsageWindow{};
  u.weeklyFable->officialFraction = 0.8;
  u.scopedLabel = "Fable";
  h.state.setUsage(u);
  EXPECT_FALSE(bar->scopedLabel()->isHidden());
  EXPECT_EQ(bar->scopedLabel()->text(), "F80%");
  EXPECT_EQ(bar->scopedLabel()->color(), Theme::warningRed());
  u.weeklyFable->officialFraction = 0.79;
  h.state.setUsage(u);
  EXPECT_EQ(bar->scopedLabel()->text(), "F79%");
  EXPECT_EQ(bar->scopedLabel()->color(), Theme::accentPurple());
}

TEST(CollapsedBar, ThreeDigitFiguresStayInsideTheRightWing) {
  struct Case {
    double wing, weekly, scoped;
    const char* scopedText;  // empty: hidden
  };
  const Case cases[] = {{96, 0.05, 0.05, "F5%"}, {96, 1.0, 1.0, "F100"}, {96, 1.0, 0.3, "F30"}, {40, 1.0, 1.0, ""}};
  for (const Case& c : cases) {
    Settings s;
    s.wingWidth = c.wing;
    test::StateHarness h(s);
    h.state.setPermissionRequests({request("r.json", "sid")});
    UsageSnapshot u;
    u.weekly.officialFraction = c.weekly;
    u.weeklyFable = UsageWindow{};
    u.weeklyFable->officialFraction = c.scoped;
    u.scopedLabel = "Fable";
    h.state.setUsage(u);
    CollapsedBar bar(h.state, plainScreen());
    bar.resize(bar.sizeHint());
    bar.show();
    QApplication::processEvents();
    const std::string what = std::to_string(c.wing) + " " + std::to_string(c.weekly) + " " + std::to_string(c.scoped);
    EXPECT_EQ(bar.scopedLabel()->isHidden() ? std::string() : bar.scopedLabel()->text().toStdString(), c.scopedText)
        << what;
    for (QWidget* w : {static_cast<QWidget*>(bar.weeklyView()), static_cast<QWidget*>(bar.scopedLabel()),
                       static_cast<QWidget*>(bar.beacon())}) {
      if (w->isHidden()) continue;
      EXPECT_GE(w->x(), 0) << what;
      EXPECT_LE(w->geometry().right(), bar.rightWing()->width() - 1) << what;
    }
    EXPECT_EQ(bar.scopedLabel()->toolTip().toStdString(),
              "Fable weekly limit: " + std::to_string(int(c.scoped * 100 + 0.5)) + "% used");
  }
}

TEST_F(BarFixture, CornersFollowTheNotch) {
  make();  // no notch: all four corners rounded
  QImage image = test::render(*bar);
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(image.pixel(239, 29)), 0);
  EXPECT_EQ(qAlpha(image.pixel(120, 15)), 255);
  NotchMetrics notched = plainScreen();
  notched.hasNotch = true;
  notched.notchWidth = 200;
  make(notched);
  EXPECT_EQ(bar->width(), 392);
  image = test::render(*bar);
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);  // square top corners against the screen edge
  EXPECT_EQ(qAlpha(image.pixel(0, 29)), 0);
}

TEST_F(BarFixture, NarrowWingsDoNotGrow) {
  Settings s;
  s.wingWidth = 40;
  test::StateHarness narrow(s);
  CollapsedBar b(narrow.state, plainScreen());
  b.resize(b.sizeHint());
  b.show();
  QApplication::processEvents();
  EXPECT_EQ(b.leftWing()->width(), 40);
  EXPECT_EQ(b.rightWing()->width(), 40);
}

}  // namespace
}  // namespace qs
