#include "platform/PanelWindow.h"

#include <unistd.h>

#include <string>

#include "platform/linux/I3Ipc.h"
#include "platform/linux/X11Display.h"

namespace qs {

struct PanelWindow::Impl {
  std::unique_ptr<X11Display> display;
  std::unique_ptr<I3Ipc> ipc;
  std::optional<X11Display::Window> previousWindow;
  std::optional<long long> previousContainer;

  // Only numbers go into the commands. The rules outlive us in sway, and a
  // later X client can be handed the same window id: the pid narrows them to
  // this process (sway knows the pid of XWayland windows; i3 has no pid criterion).
  std::string criteria(Id window) const {
    std::string out = "[id=" + std::to_string(window);
    if (ipc->flavour() == I3Ipc::Flavour::sway) out += " pid=" + std::to_string(getpid());
    return out + "]";
  }

  // i3 drops every client when it restarts in place: connect again once.
  bool command(const std::string& text) {
    if (ipc->command(text)) return true;
    if (ipc->connected()) return false;
    auto again = I3Ipc::connect();
    if (!again) return false;
    ipc = std::move(again);
    return ipc->command(text);
  }

  std::string moveTo(const Frame& frame) const {
    // sway's plain "move position" is relative to the workspace; i3's is absolute.
    const std::string verb = ipc->flavour() == I3Ipc::Flavour::sway ? "move absolute position " : "move position ";
    return verb + std::to_string(frame.x) + " px " + std::to_string(frame.y) + " px";
  }
};

bool PanelWindow::displayReachable() { return X11Display::open() != nullptr; }

std::unique_ptr<PanelWindow> PanelWindow::attach() {
  auto impl = std::make_unique<Impl>();
  impl->display = X11Display::open();
  if (!impl->display) return nullptr;
  impl->ipc = I3Ipc::connect();
  return std::unique_ptr<PanelWindow>(new PanelWindow(std::move(impl)));
}

PanelWindow::PanelWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), managerPlaces_(impl_->ipc != nullptr) {}

PanelWindow::~PanelWindow() = default;

bool PanelWindow::hasCompositor() { return impl_->display->hasCompositor(); }

void PanelWindow::prepareToShow(Id window, const Frame& frame) {
  impl_->display->setPanelStates(window);
  if (!impl_->ipc || impl_->ipc->flavour() != I3Ipc::Flavour::sway) return;
  // A window that has mapped has already taken the focus, so the rules go out
  // first. sway splits a command list at commas, so each rule carries one command.
  const std::string match = impl_->criteria(window);
  // sway holds floating windows to at least 50 px unless told otherwise: the
  // bar is thinner. Only the height bound is lowered, and only to the bar's.
  std::string rules = "floating_minimum_size 75 x " + std::to_string(frame.height) + "; no_focus " + match;
  for (const std::string& action :
       {std::string("floating enable"), std::string("sticky enable"), std::string("border none"), impl_->moveTo(frame)})
    rules += "; for_window " + match + " " + action;
  impl_->command(rules);
}

void PanelWindow::placed(Id window, const Frame& frame) {
  if (!impl_->ipc) return;
  impl_->command(impl_->criteria(window) + " floating enable, sticky enable, border none, " + impl_->moveTo(frame));
}

void PanelWindow::takeFocus(Id window) {
  if (impl_->ipc) impl_->command(impl_->criteria(window) + " focus");
}

std::optional<std::pair<int, int>> PanelWindow::position(Id window) { return impl_->display->position(window); }

void PanelWindow::rememberFocus(Id own) {
  impl_->previousWindow.reset();
  impl_->previousContainer.reset();
  // The tree also knows Wayland-native windows, which X11 cannot see.
  if (impl_->ipc) {
    if (auto focused = impl_->ipc->focusedWindow(); focused && focused->window != own) {
      impl_->previousContainer = focused->id;
      return;
    }
  }
  if (auto active = impl_->display->activeWindow(); active && *active != own) impl_->previousWindow = *active;
}

void PanelWindow::returnFocus() {
  if (impl_->previousContainer && impl_->ipc)
    impl_->command("[con_id=" + std::to_string(*impl_->previousContainer) + "] focus");
  else if (impl_->previousWindow)
    impl_->display->activate(*impl_->previousWindow);
  impl_->previousWindow.reset();
  impl_->previousContainer.reset();
}

}  // namespace qs
