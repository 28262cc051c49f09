#include "core/NotchMetrics.h"

#include <algorithm>

namespace qs {

std::optional<std::size_t> NotchMetrics::preferredScreen(const std::string& preference,
                                                         const std::vector<Screen>& screens) {
  if (preference == "primary") return std::nullopt;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (preference == "pointer" ? screens[i].underPointer : screens[i].name == preference) return i;
  }
  return std::nullopt;
}

NotchMetrics NotchMetrics::detect(const std::optional<NotchMetrics>& previous,
                                  const std::vector<Screen>& screens, const std::string& preference) {
  if (screens.empty()) return previous ? *previous : defaults();
  const Screen* chosen = nullptr;
  if (auto index = preferredScreen(preference, screens)) chosen = &screens[*index];
  if (!chosen)
    for (const Screen& s : screens)
    if (s.topInset > 0) {
      chosen = &s;
      break;
    }
  if (!chosen)
    for (const Screen& s : screens)
      if (s.isMain) {
        chosen = &s;
        break;
      }
  if (!chosen) chosen = &screens.front();

  NotchMetrics m;
  m.screenFrame = chosen->frame;
  if (chosen->topInset > 0) {
    if (chosen->auxiliaryTopLeftArea && chosen->auxiliaryTopRightArea)
      m.notchWidth = chosen->frame.width - chosen->auxiliaryTopLeftArea->width -
                     chosen->auxiliaryTopRightArea->width;
    else
      m.notchWidth = 196;
    m.barHeight = chosen->topInset;
    m.hasNotch = true;
    m.topY = chosen->frame.maxY();
  } else {
    m.notchWidth = 0;
    m.barHeight = 30;
    m.hasNotch = false;
    m.topY = chosen->visibleFrame.maxY();
  }
  return m;
}

double NotchMetrics::collapsedWidth(double wingWidth) const {
  return std::max(240.0, notchWidth + 2 * wingWidth);
}

double NotchMetrics::expandedHeight(double contentHeight) {
  if (contentHeight <= 120) return 148;
  return std::min(contentHeight, 560.0) + 28;
}

NotchMetrics::Rect NotchMetrics::panelFrame(bool expanded, double contentHeight,
                                            double wingWidth) const {
  const double width = expanded ? kExpandedWidth : collapsedWidth(wingWidth);
  const double height = expanded ? expandedHeight(contentHeight) : barHeight;
  return Rect{screenFrame.midX() - width / 2, topY - height, width, height};
}

}  // namespace qs
