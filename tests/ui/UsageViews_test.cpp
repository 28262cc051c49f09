#include <QSignalSpy>
#include <QTest>

#include <ctime>

#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "ui/ClickableSurface.h"
#include "ui/SplitUsageHeader.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/UsageFooter.h"
#include "ui/UsageWindowView.h"

namespace qs {
namespace {

UsageWindow official(double fraction) {
  UsageWindow w;
  w.officialFraction = fraction;
  return w;
}

UsageWindow local(double tokens, double limit) {
  UsageWindow w;
  w.weightedTokens = tokens;
  w.limit = limit;
  return w;
}

TEST(UsageWindowView, PercentColourThresholds) {
  const QColor tint = Theme::accentPurple();
  struct Case {
    UsageWindow window;
    std::optional<QColor> tint;
    QColor expected;
  };
  const Case cases[] = {
      {official(0.8), tint, Theme::warningRed()},       {official(0.8), std::nullopt, Theme::warningRed()},
      {official(0.79), tint, tint},                     {official(0.79), std::nullopt, Theme::accentOrange()},
      {official(0.5), std::nullopt, Theme::accentOrange()}, {official(0.49), std::nullopt, Theme::accentGreen()},
      {official(1.4), tint, Theme::warningRed()},       {official(-0.2), tint, tint},
      {official(-0.2), std::nullopt, Theme::accentGreen()}, {local(5, 0), tint, tint},
      {local(5, 0), std::nullopt, Theme::accentGreen()}, {local(90, 100), std::nullopt, Theme::warningRed()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UsageWindowView::percentColor(c.window, c.tint), c.expected)
        << c.window.fraction() << " tint " << c.tint.has_value();
  EXPECT_EQ(UsageWindowView::percentText(official(1.4)), "100%");
  EXPECT_EQ(UsageWindowView::percentText(official(-1)), "0%");
  EXPECT_EQ(UsageWindowView::percentText(local(5, 0)), "0%");
}

TEST(UsageWindowView, ResetShownOnlyWhenAskedAndKnown) {
  UsageWindow w = official(0.42);
  UsageWindowView noReset("5h", w, true, true, std::nullopt);
  EXPECT_TRUE(noReset.resetLabel()->isHidden());
  EXPECT_EQ(noReset.percentLabel()->text(), "42%");
  w.resetsIn = 7500;
  UsageWindowView withReset("5h", w, true, true, std::nullopt);
  EXPECT_FALSE(withReset.resetLabel()->isHidden());
  EXPECT_EQ(withReset.resetLabel()->text(), "2h5m");
  UsageWindowView notAsked("7d", w, false, false, std::nullopt);
  EXPECT_TRUE(notAsked.resetLabel()->isHidden());
}

TEST(UsageWindowView, CompactIsElevenPointsFullSizeTwelve) {
  UsageWindow w = official(0.1);
  w.resetsIn = 60;
  UsageWindowView compact("5h", w, true, true, std::nullopt);
  UsageWindowView full("5h", w, true, false, Theme::accentPurple());
  for (TextLabel* l : {compact.labelText(), compact.percentLabel(), compact.resetLabel()})
    EXPECT_NEAR(QFontInfo(l->textFont()).pixelSize(), 11, 0.6);
  for (TextLabel* l : {full.labelText(), full.percentLabel(), full.resetLabel()})
    EXPECT_NEAR(QFontInfo(l->textFont()).pixelSize(), 12, 0.6);
  EXPECT_EQ(compact.labelText()->color(), Theme::textPrimary());
  EXPECT_EQ(full.labelText()->color(), Theme::accentPurple());
  EXPECT_EQ(full.resetLabel()->color(), Theme::textTertiary());
}

UsageSnapshot snapshot() {
  UsageSnapshot u;
  u.fiveHour = local(1'240'000, 4'000'000);
  u.weekly = local(12'300'000, 40'000'000);
  return u;
}

TEST(UsageFooter, Text) {
  UsageSnapshot u = snapshot();
  EXPECT_EQ(UsageFooter::footerText(u).toStdString(), "5h 1.2M / 4.0M  \u00B7  7d 12.3M / 40.0M wtok \u00B7 est");
  u.fiveHour.officialFraction = 0.3;  // one official figure is not enough
  EXPECT_EQ(UsageFooter::footerText(u).toStdString(), "5h 1.2M / 4.0M  \u00B7  7d 12.3M / 40.0M wtok \u00B7 est");
  u.weekly.officialFraction = 0.3;
  u.weeklyFable = local(2'000'000, 18'000'000);
  u.scopedLabel = "Fable";
  EXPECT_EQ(UsageFooter::footerText(u).toStdString(), "5h 1.2M  \u00B7  7d 12.3M  \u00B7  F 2.0M wtok");
  u.scopedLabel = "";
  EXPECT_EQ(UsageFooter::footerText(u).toStdString(), "5h 1.2M  \u00B7  7d 12.3M  \u00B7   2.0M wtok");
}

TEST(UsageFooter, QuitButton) {
  UsageFooter footer(snapshot());
  int quits = 0;
  footer.setQuitAction([&] { ++quits; });
  footer.resize(580, 20);
  footer.show();
  EXPECT_EQ(footer.quitButton()->toolTip(), "Quit Quillstone");
  QTest::mouseClick(footer.quitButton(), Qt::LeftButton);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(footer.textLabel()->color(), Theme::textTertiary());
}

TEST(SplitUsageHeader, PinMarkAndScopedWindow) {
  UsageSnapshot u = snapshot();
  u.weekly.resetsIn = 3 * 86400.0;
  SplitUsageHeader header(u, false);
  header.resize(588, 20);
  header.show();
  EXPECT_TRUE(header.pinMark()->isHidden());
  EXPECT_EQ(header.scopedView(), nullptr);
  EXPECT_FALSE(header.weeklyResetLabel()->isHidden());
  EXPECT_EQ(header.weeklyResetLabel()->text(), "72h0m");

  header.setPinned(true);
  u.weeklyFable = official(0.9);
  u.scopedLabel = "Fable";
  header.setUsage(u);
  QApplication::processEvents();
  ASSERT_NE(header.scopedView(), nullptr);
  EXPECT_EQ(header.scopedView()->labelText()->text(), "Fable");
  EXPECT_EQ(header.scopedView()->labelText()->color(), Theme::accentPurple());
  EXPECT_EQ(header.scopedView()->percentLabel()->color(), Theme::warningRed());
  // Left group at the left edge; pin, weekly, scoped, reset time in that order on the right.
  const int pinX = header.pinMark()->geometry().x();
  EXPECT_LT(header.fiveHourView()->geometry().right(), pinX - 100);
  EXPECT_LT(pinX, header.weeklyView()->geometry().x());
  EXPECT_LT(header.weeklyView()->geometry().x(), header.scopedView()->geometry().x());
  EXPECT_LT(header.scopedView()->geometry().x(), header.weeklyResetLabel()->geometry().x());
  EXPECT_NEAR(header.weeklyResetLabel()->geometry().right(), header.width() - 1, 1);

  u.weeklyFable.reset();
  header.setUsage(u);
  EXPECT_EQ(header.scopedView(), nullptr);
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

TEST(SplitUsageHeader, ProjectionBesideTheFiveHourWindow) {
  test::ScopedEnv tz{"TZ", "UTC"};
  tzset();
  UsageSnapshot u;
  u.fiveHour = UsageWindow{40, 100, 3600, std::nullopt};
  SplitUsageHeader header(u, false);
  header.resize(588, 20);
  header.show();
  QApplication::processEvents();
  EXPECT_TRUE(header.projectionLabel()->isHidden());

  u.fiveHour.projectedLimitAt = 1797721200 + 1800;  // 2026-12-19T23:30:00Z
  header.setUsage(u);
  QApplication::processEvents();
  EXPECT_FALSE(header.projectionLabel()->isHidden());
  EXPECT_EQ(header.projectionLabel()->text(), QStringLiteral("limit \u2248 23:30 at this pace"));
  EXPECT_GT(header.projectionLabel()->geometry().x(), header.fiveHourView()->geometry().right());
  EXPECT_LT(header.projectionLabel()->geometry().right(), header.weeklyView()->geometry().x());

  u.fiveHour.projectedLimitAt.reset();
  header.setUsage(u);
  EXPECT_TRUE(header.projectionLabel()->isHidden());
  tzset();
}

}  // namespace
}  // namespace qs
