#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace qs {

// The panel's own window as the window system sees it: the desktop states the
// toolkit has no API for, lending and handing back the keyboard focus, and
// placement under window managers that place floating windows themselves
// (i3 and sway, reached over their IPC socket). Main thread only. A window
// that is gone, or a window manager that stops answering, makes a call do
// nothing.
class PanelWindow {
 public:
  using Id = unsigned long;  // the native window id
  struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
  };

  // True when the display named by DISPLAY can be reached now.
  static bool displayReachable();

  // None when no display can be reached.
  static std::unique_ptr<PanelWindow> attach();
  ~PanelWindow();
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;

  // True when a compositing manager runs, so transparent pixels stay transparent.
  bool hasCompositor();

  // Before every show: out of the task bar and pager, above everything, on
  // every desktop; under i3 or sway also the rules that make the window, as it
  // maps, floating, sticky, borderless and never focused, at `frame`.
  void prepareToShow(Id window, const Frame& frame);

  // True when the window manager puts the window where it likes after every
  // resize (i3, sway), so only placed() brings it where it belongs.
  bool managerPlaces() const { return managerPlaces_; }
  // After a change of the frame: under i3 or sway, the window is made floating,
  // sticky and borderless again and moved to `frame`. Elsewhere nothing.
  void placed(Id window, const Frame& frame);

  // Where the window's top-left corner really is; none when unknown.
  std::optional<std::pair<int, int>> position(Id window);

  // Under i3 or sway, has the manager focus the window: sway answers a
  // window's own activation request with an urgency hint only. Elsewhere nothing.
  void takeFocus(Id window);

  // Remembers the window that has the focus now, unless it is `own`.
  void rememberFocus(Id own);
  // Gives the focus back to the remembered window, if any, and forgets it.
  void returnFocus();

 private:
  struct Impl;
  explicit PanelWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  bool managerPlaces_ = false;
};

}  // namespace qs
