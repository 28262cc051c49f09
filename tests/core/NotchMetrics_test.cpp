#include <gtest/gtest.h>

#include "core/NotchMetrics.h"

namespace qs {
namespace {

using Rect = NotchMetrics::Rect;
using Screen = NotchMetrics::Screen;

Screen plain(Rect frame, double menuBar, bool isMain = false) {
  Screen s;
  s.frame = frame;
  s.visibleFrame = Rect{frame.x, frame.y, frame.width, frame.height - menuBar};
  s.isMain = isMain;
  return s;
}

Screen notched(Rect frame, double inset, std::optional<double> left, std::optional<double> right) {
  Screen s = plain(frame, inset);
  s.topInset = inset;
  if (left) s.auxiliaryTopLeftArea = Rect{frame.x, frame.maxY() - inset, *left, inset};
  if (right) s.auxiliaryTopRightArea = Rect{frame.maxX() - *right, frame.maxY() - inset, *right, inset};
  return s;
}

TEST(NotchMetrics, NotchWidthFromTheAreasBesideIt) {
  const auto m = NotchMetrics::detect(std::nullopt, {notched({0, 0, 1512, 982}, 38, 660, 660)});
  EXPECT_TRUE(m.hasNotch);
  EXPECT_DOUBLE_EQ(m.notchWidth, 192);
  EXPECT_DOUBLE_EQ(m.barHeight, 38);
  EXPECT_DOUBLE_EQ(m.topY, 982);  // the very top of the screen
}

TEST(NotchMetrics, NotchWithoutAuxiliaryAreasIs196Wide) {
  for (auto [left, right] : {std::pair<std::optional<double>, std::optional<double>>{std::nullopt, std::nullopt},
                             {660.0, std::nullopt}}) {
    const auto m = NotchMetrics::detect(std::nullopt, {notched({0, 0, 1512, 982}, 38, left, right)});
    EXPECT_DOUBLE_EQ(m.notchWidth, 196);
  }
}

TEST(NotchMetrics, NotchedScreenWinsOverTheMainScreen) {
  const Screen external = plain({-1920, 0, 1920, 1080}, 24, true);
  const Screen builtIn = notched({0, 0, 1512, 982}, 38, 660, 660);
  const auto m = NotchMetrics::detect(std::nullopt, {external, builtIn});
  EXPECT_EQ(m.screenFrame, builtIn.frame);
  EXPECT_TRUE(m.hasNotch);
}

TEST(NotchMetrics, PlainScreenHangsUnderTheTopPanel) {
  const auto m = NotchMetrics::detect(std::nullopt, {plain({0, 0, 1440, 900}, 24, true)});
  EXPECT_FALSE(m.hasNotch);
  EXPECT_DOUBLE_EQ(m.notchWidth, 0);
  EXPECT_DOUBLE_EQ(m.barHeight, 30);
  EXPECT_DOUBLE_EQ(m.topY, 876);
}

TEST(NotchMetrics, MainScreenThenFirstScreen) {
  const Screen a = plain({0, 0, 1000, 800}, 0);
  const Screen b = plain({1000, 0, 1600, 900}, 0, true);
  EXPECT_EQ(NotchMetrics::detect(std::nullopt, {a, b}).screenFrame, b.frame);
  Screen c = b;
  c.isMain = false;
  EXPECT_EQ(NotchMetrics::detect(std::nullopt, {a, c}).screenFrame, a.frame);
}

TEST(NotchMetrics, NoScreens) {
  EXPECT_EQ(NotchMetrics::detect(std::nullopt, {}), NotchMetrics::defaults());
  EXPECT_EQ(NotchMetrics::defaults().screenFrame, (Rect{0, 0, 1440, 900}));
  EXPECT_DOUBLE_EQ(NotchMetrics::defaults().topY, 876);
  NotchMetrics previous;
  previous.screenFrame = {5, 6, 700, 500};
  previous.topY = 480;
  previous.notchWidth = 200;
  EXPECT_EQ(NotchMetrics::detect(previous, {}), previous);
}

// The `screen` setting names a screen; whatever names none falls back to the usual choice.
TEST(NotchMetrics, TheScreenSettingChoosesTheScreen) {
  std::vector<Screen> screens = {plain({0, 0, 1920, 1080}, 32, true), plain({1920, 0, 2560, 1440}, 0),
                                 plain({4480, 0, 1280, 1024}, 24)};
  screens[0].name = "eDP-1";
  screens[1].name = "HDMI-1";
  screens[2].name = "DP-2";
  screens[2].underPointer = true;
  struct Case {
    std::string preference;
    std::optional<std::size_t> preferred;
    double screenX;
  };
  const std::vector<Case> cases = {
      {"primary", std::nullopt, 0},  {"pointer", 2, 4480},         {"HDMI-1", 1, 1920},
      {"DP-2", 2, 4480},             {"hdmi-1", std::nullopt, 0},  {"VGA-9", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotchMetrics::preferredScreen(c.preference, screens), c.preferred) << c.preference;
    EXPECT_DOUBLE_EQ(NotchMetrics::detect(std::nullopt, screens, c.preference).screenFrame.x, c.screenX)
        << c.preference;
  }
  // The pointer off every screen: the primary one.
  screens[2].underPointer = false;
  EXPECT_EQ(NotchMetrics::preferredScreen("pointer", screens), std::nullopt);
  EXPECT_DOUBLE_EQ(NotchMetrics::detect(std::nullopt, screens, "pointer").screenFrame.x, 0);
  // A named screen wins over a notched one.
  screens[0] = notched({0, 0, 1512, 982}, 38, 660, 660);
  EXPECT_DOUBLE_EQ(NotchMetrics::detect(std::nullopt, screens, "HDMI-1").screenFrame.x, 1920);
  EXPECT_TRUE(NotchMetrics::detect(std::nullopt, screens, "primary").hasNotch);
}

TEST(NotchMetrics, CollapsedWidth) {
  NotchMetrics m;
  m.notchWidth = 200;
  EXPECT_DOUBLE_EQ(m.collapsedWidth(10), 240);
  EXPECT_DOUBLE_EQ(m.collapsedWidth(80), 360);
  m.notchWidth = 0;
  EXPECT_DOUBLE_EQ(m.collapsedWidth(96), 240);
}

TEST(NotchMetrics, ExpandedHeight) {
  const std::pair<double, double> cases[] = {{0, 148}, {100, 148}, {120, 148}, {121, 149}, {560, 588}, {900, 588}};
  for (auto [content, height] : cases) EXPECT_DOUBLE_EQ(NotchMetrics::expandedHeight(content), height) << content;
}

TEST(NotchMetrics, FramesAreCentredAndHangFromTheTop) {
  const auto m = NotchMetrics::detect(std::nullopt, {plain({100, 0, 1440, 900}, 24, true)});
  const Rect collapsed = m.panelFrame(false, 0, 96);
  EXPECT_EQ(collapsed, (Rect{100 + 720 - 120, 876 - 30, 240, 30}));
  const Rect expanded = m.panelFrame(true, 300, 96);
  EXPECT_EQ(expanded, (Rect{100 + 720 - 332, 876 - 328, 664, 328}));
  EXPECT_DOUBLE_EQ(expanded.maxY(), m.topY);
}

}  // namespace
}  // namespace qs
