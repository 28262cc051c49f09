#include <QPainter>

#include "UiTestSupport.h"
#include "ui/ActivityBeacon.h"
#include "ui/AnimationClock.h"
#include "ui/Badge.h"
#include "ui/StatusDot.h"
#include "ui/Theme.h"
#include "ui/WorkingSpinner.h"

namespace qs {
namespace {

TEST(Theme, Palette) {
  struct Case {
    QColor colour;
    double r, g, b;
  };
  const Case cases[] = {
      {Theme::background(), 0, 0, 0},          {Theme::textPrimary(), 1, 1, 1},
      {Theme::textSecondary(), .62, .62, .62}, {Theme::textTertiary(), .42, .42, .42},
      {Theme::accentBlue(), .36, .56, 1},      {Theme::accentGreen(), .24, .82, .44},
      {Theme::accentCyan(), .35, .78, .95},    {Theme::accentOrange(), 1, .72, .30},
      {Theme::accentPurple(), .72, .55, 1},    {Theme::badgeBackground(), .16, .16, .16},
      {Theme::cardBackground(), .09, .09, .09}, {Theme::warningRed(), 1, .36, .34},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.colour.redF(), c.r, 1e-3);
    EXPECT_NEAR(c.colour.greenF(), c.g, 1e-3);
    EXPECT_NEAR(c.colour.blueF(), c.b, 1e-3);
    EXPECT_EQ(c.colour.alphaF(), 1.0f);
  }
  EXPECT_EQ(Theme::statusColor(SessionStatus::working), Theme::accentBlue());
  EXPECT_EQ(Theme::statusColor(SessionStatus::waiting), Theme::accentCyan());
  EXPECT_EQ(Theme::statusColor(SessionStatus::done), Theme::accentGreen());
  EXPECT_EQ(Theme::statusColor(SessionStatus::idle), Theme::textTertiary());
}

// Every symbol the views name draws a glyph of its own inside its square.
TEST(Theme, EverySymbolDrawsInsideItsSquare) {
  const QStringList names{"sparkle", "poweroutlet.type.h.fill", "bolt.fill", "pin.fill", "power",
                          "arrow.up.right", "bubble.left.fill", "shield.lefthalf.filled", "map.fill",
                          "checkmark.circle.fill", "xmark", "arrow.up.circle.fill"};
  QList<QImage> drawn;
  for (const QString& name : names) {
    ASSERT_TRUE(Theme::hasSymbol(name)) << name.toStdString();
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    Theme::drawSymbol(p, name, QRectF(10, 10, 20, 20), Qt::red);
    p.end();
    int inside = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        if (qAlpha(image.pixel(x, y)) > 0) (QRect(9, 9, 22, 22).contains(x, y) ? inside : outside)++;
    EXPECT_GT(inside, 20) << name.toStdString();
    EXPECT_EQ(outside, 0) << name.toStdString();
    EXPECT_EQ(QColor(image.pixel(20, 20)).red() > 0 || inside > 0, true);
    for (const QImage& other : drawn) EXPECT_NE(image, other) << name.toStdString();
    drawn << image;
  }
  QImage blank(20, 20, QImage::Format_ARGB32_Premultiplied);
  blank.fill(Qt::transparent);
  QImage copy = blank;
  QPainter p(&copy);
  Theme::drawSymbol(p, "no.such.symbol", QRectF(0, 0, 20, 20), Qt::red);
  p.end();
  EXPECT_EQ(copy, blank);
}

TEST(Theme, FontsAreSizedInPanelPoints) {
  for (double points : {9.0, 11.0, 14.0}) {
    const QFont f = Theme::font(points, QFont::Bold);
    EXPECT_NEAR(QFontInfo(f).pixelSize(), points, 1.0);
    EXPECT_EQ(f.weight(), QFont::Bold);
  }
  EXPECT_TRUE(QFontInfo(Theme::font(10, QFont::Normal, true)).fixedPitch());
}

TEST(StatusDot, BreathingCurve) {
  const std::pair<double, double> cases[] = {{0, 1.0}, {0.9, 0.35}, {1.8, 1.0}, {2.7, 0.35}, {0.45, 0.675}};
  for (auto [t, opacity] : cases) EXPECT_NEAR(breathingOpacity(t, 0.9, 0.35), opacity, 1e-6) << t;
}

TEST(StatusDot, OnlyAWorkingDotBreathesOnceShown) {
  StatusDot dot(SessionStatus::working);
  EXPECT_EQ(dot.size(), QSize(8, 8));
  EXPECT_FALSE(dot.pulsing());
  dot.show();
  EXPECT_TRUE(dot.pulsing());
  test::spin(400);
  EXPECT_LT(dot.opacity(), 0.95);
  dot.setStatus(SessionStatus::done);
  EXPECT_EQ(dot.opacity(), 1.0);
  const QImage image = test::render(dot);
  EXPECT_EQ(QColor(image.pixel(4, 4)).rgb(), Theme::accentGreen().rgb());
}

TEST(Badge, AsksForItsTextButGivesWayWithAnEllipsis) {
  Badge small("Opus");
  Badge big("a-very-long-project-name-for-the-badge");
  EXPECT_GT(big.sizeHint().width(), small.sizeHint().width() + 150);
  const QFontMetricsF fm(Theme::font(11, QFont::Medium));
  EXPECT_NEAR(big.sizeHint().width(), fm.horizontalAdvance(big.text()) + 16, 1.0);
  EXPECT_EQ(big.minimumSizeHint().width(), Badge::kMinimumWidth);
  EXPECT_EQ(small.minimumSizeHint(), small.sizeHint());
  big.resize(big.sizeHint());
  EXPECT_EQ(big.shownText(), big.text());
  big.resize(100, big.height());
  EXPECT_TRUE(big.shownText().endsWith(QChar(0x2026)));
  EXPECT_LE(fm.horizontalAdvance(big.shownText()), 100 - 16);
  EXPECT_EQ(big.toolTip(), big.text());
}

TEST(WorkingSpinner, OccupiesItsSizeAndTurnsClockwise) {
  WorkingSpinner spinner(10);
  EXPECT_EQ(spinner.size(), QSize(10, 10));
  EXPECT_EQ(spinner.angle(), 0);
  spinner.show();
  EXPECT_TRUE(spinner.rotating());
  test::spin(200);
  const double a = spinner.angle();
  EXPECT_GT(a, 30);
  EXPECT_LT(a, 360);
  // The gap sits at three o'clock before turning: the arc's pixels avoid the right edge's middle.
  WorkingSpinner still(40);
  still.resize(40, 40);
  const QImage image = test::render(still);
  EXPECT_EQ(qAlpha(image.pixel(39, 20)), 0);
  EXPECT_GT(qAlpha(image.pixel(20, 1)), 0);
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

// The shared animation tick runs only while an animating view is on screen; a
// view destroyed while animating (a row removed by a scan) must not keep it
// running, or an idle panel would wake 30 times a second for good.
TEST(AnimationClock, StopsWhenAnimatingViewsGoAway) {
  AnimationClock& clock = AnimationClock::shared();
  const int before = clock.listenerCount();
  {
    QWidget host;
    new StatusDot(SessionStatus::working, &host);
    new WorkingSpinner(10, &host);
    new ActivityBeacon(1, 0, 0, &host);
    host.show();
    test::spin(50);
    EXPECT_EQ(clock.listenerCount(), before + 3);
  }
  EXPECT_EQ(clock.listenerCount(), before);

  // A row deleted out of a panel that stays on screen takes its views along.
  {
    QWidget panel;
    auto* row = new QWidget(&panel);
    new StatusDot(SessionStatus::working, row);
    new WorkingSpinner(10, row);
    new ActivityBeacon(1, 0, 0, row);
    panel.show();
    test::spin(50);
    EXPECT_EQ(clock.listenerCount(), before + 3);
    delete row;
    EXPECT_EQ(clock.listenerCount(), before);
    auto* dot = new StatusDot(SessionStatus::working, &panel);
    dot->show();
    test::spin(50);
    delete dot;
    EXPECT_EQ(clock.listenerCount(), before);
  }

  // Hidden views stop listening too, and a done dot never starts.
  QWidget host;
  auto* dot = new StatusDot(SessionStatus::working, &host);
  new StatusDot(SessionStatus::done, &host);
  host.show();
  test::spin(50);
  EXPECT_EQ(clock.listenerCount(), before + 1);
  dot->hide();
  EXPECT_EQ(clock.listenerCount(), before);
}

}  // namespace
}  // namespace qs
