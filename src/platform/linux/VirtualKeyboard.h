#pragma once

#include <memory>

struct wl_display;
struct wl_proxy;

namespace qs {

// A keyboard of our own on the Wayland compositor (the virtual-keyboard
// protocol that sway and other wlroots compositors offer), connected and
// given its keymap before any key is due, so that pressing one is a single
// message: nothing between the caller's last check and the key. The keymap
// is the US layout, whose keys give the digits and Escape. One thread.
class VirtualKeyboard {
 public:
  // None when WAYLAND_DISPLAY names no compositor that answers, or it offers
  // no seat or no virtual keyboards.
  static std::unique_ptr<VirtualKeyboard> connect();
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // Presses and releases the key of the digit (0..9) or Escape, and waits
  // until the compositor has read them. False when the connection failed.
  bool typeDigit(int digit);
  bool pressEscape();

 private:
  VirtualKeyboard(wl_display* display, wl_proxy* manager, wl_proxy* seat, wl_proxy* keyboard);
  bool tap(unsigned int evdevKey);
  bool uploadKeymap();

  wl_display* display_;
  wl_proxy* manager_;
  wl_proxy* seat_;
  wl_proxy* keyboard_;
};

}  // namespace qs
