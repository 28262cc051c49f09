#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qs {

// Where the panel goes: the chosen screen, the notch (none on Linux
// screens), the height of the top strip and the y of the panel's top edge.
// Coordinates have their y axis pointing up (a rectangle's maxY is its top
// edge); the Qt adapter converts from and to Qt's downward y.
struct NotchMetrics {
  struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool operator==(const Rect&) const = default;
  };

  // What the window system says about one screen.
  struct Screen {
    Rect frame;
    Rect visibleFrame;  // the frame minus top panel and docks
    double topInset = 0;  // the top safe-area inset: above 0 only on a notched display
    std::optional<Rect> auxiliaryTopLeftArea;
    std::optional<Rect> auxiliaryTopRightArea;
    bool isMain = false;
    std::string name;           // the output's name as xrandr prints it ("HDMI-1")
    bool underPointer = false;  // the pointer was on this screen when the list was taken
  };

  Rect screenFrame{0, 0, 1440, 900};
  double notchWidth = 0;
  double barHeight = 30;
  bool hasNotch = false;
  double topY = 876;

  // Used only when there is no screen and no earlier metrics.
  static NotchMetrics defaults() { return NotchMetrics{}; }

  // Screens in the system's order. `preference` is the `screen` setting (see
  // preferredScreen); without a screen it names, a notched screen, then the
  // main one, then the first is chosen.
  static NotchMetrics detect(const std::optional<NotchMetrics>& previous,
                             const std::vector<Screen>& screens, const std::string& preference = "primary");

  // The screen the `screen` setting names: "pointer" the one under the
  // pointer, any other text but "primary" the screen of exactly that name.
  // None for "primary", and when no screen matches (an unplugged monitor,
  // the pointer off every screen), so the usual choice applies.
  static std::optional<std::size_t> preferredScreen(const std::string& preference,
                                                    const std::vector<Screen>& screens);

  // The panel's frame: collapsed it spans the notch and both wings at the
  // strip's height; expanded it is the fixed-width card sized from the
  // measured content. Centred on the screen, hanging from topY.
  Rect panelFrame(bool expanded, double contentHeight, double wingWidth) const;
  double collapsedWidth(double wingWidth) const;
  static double expandedHeight(double contentHeight);
  static constexpr double kExpandedWidth = 664;

  bool operator==(const NotchMetrics&) const = default;
};

}  // namespace qs
