#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace qs {

// One X connection for one terminal action. X errors (a window that vanished
// meanwhile) are absorbed, never fatal. Each instance is used by one thread.
class X11Display {
 public:
  using Window = unsigned long;

  // None when DISPLAY is unset or the server cannot be reached.
  static std::unique_ptr<X11Display> open();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  // Top-level client windows in the window manager's order (_NET_CLIENT_LIST;
  // without one, the mapped children of the root that carry WM_STATE).
  std::vector<Window> clientWindows();
  // The same windows bottom to top (_NET_CLIENT_LIST_STACKING when available).
  std::vector<Window> stackingOrder();

  // Owner of a window: X-Resource's client pid, else _NET_WM_PID when
  // WM_CLIENT_MACHINE is this host.
  std::optional<pid_t> ownerPid(Window window);

  // The client windows of `pid`, or of its nearest ancestor that owns any
  // (at most 15 steps up), in clientWindows() order.
  std::vector<Window> applicationWindows(pid_t pid);

  // The client window (of clientWindows()) that is `window` or holds it, as
  // xterm's WINDOWID names its inner widget. None for a window that is gone
  // or belongs to no client window.
  std::optional<Window> clientWindowContaining(Window window);

  // _NET_WM_NAME (UTF-8), else WM_NAME decoded from its encoding (COMPOUND_TEXT, Latin-1...).
  std::optional<std::string> title(Window window);
  // WM_CLASS instance and class; empty texts when absent.
  std::pair<std::string, std::string> wmClass(Window window);

  // The top-most of `windows` in stacking order (the first one when unknown).
  std::optional<Window> frontMost(const std::vector<Window>& windows);

  // Asks the window manager to activate, raise and focus the window
  // (_NET_ACTIVE_WINDOW, source indication 2, current server time); without
  // a window manager, raises and focuses it directly.
  void activate(Window window);

  // The desktop the window is on (_NET_WM_DESKTOP); none when it is unknown
  // or the window shows on every desktop.
  std::optional<unsigned long> desktopOf(Window window);
  // _NET_CURRENT_DESKTOP of the root, when set.
  std::optional<unsigned long> currentDesktop();
  // When the window is on another desktop than the current one, asks the
  // window manager to switch there (_NET_CURRENT_DESKTOP, as window managers
  // expect before an activation) and waits briefly for the switch. False
  // only when a switch was asked for and did not happen in time.
  bool showDesktopOf(Window window, double seconds = 0.3);
  // Waits up to `seconds` for the window to become the active one
  // (_NET_ACTIVE_WINDOW; without a window manager, the input focus).
  bool becomesActive(Window window, double seconds);

  // True when the input focus is the window or inside it.
  bool hasInputFocus(Window window);
  // The _NET_ACTIVE_WINDOW of the root, when set.
  std::optional<Window> activeWindow();

  // True when a compositing manager owns _NET_WM_CM_Sn of the default screen.
  bool hasCompositor();
  // Where the window's top-left corner lies on the root window; none when it is gone.
  std::optional<std::pair<int, int>> position(Window window);
  // The desktop states of a panel, read by the window manager when the window
  // maps: skip task bar and pager, sticky, above, and every desktop.
  void setPanelStates(Window window);

  // True when XTest is available.
  bool canSynthesizeKeys();

  // Keycode and modifier mask that give the keysym in the keyboard's current
  // group (layout), lowest shift level first.
  struct KeyStroke {
    unsigned int keycode = 0;
    unsigned int modifiers = 0;
  };
  std::optional<KeyStroke> keyStrokeFor(unsigned long keysym);

  // Presses and releases the key that types the ASCII digit in the current layout,
  // holding the modifiers its level needs. False when no key gives it.
  bool typeDigit(int digit);
  // The same, and Escape, only while `window` holds the input focus: the
  // keymap is read first, then the focus checked, then the key events sent
  // with no request between. False, with nothing pressed, when the focus is
  // elsewhere or no key gives the symbol.
  bool typeDigitInto(Window window, int digit);
  bool pressEscapeInto(Window window);

  void sync();
  _XDisplay* raw() const { return display_; }

 private:
  // A key with the modifier keys its level holds down.
  struct PreparedKey {
    unsigned int keycode = 0;
    std::vector<unsigned int> held;
  };
  std::optional<PreparedKey> prepareKey(unsigned long keysym);
  bool press(const PreparedKey& key);
  bool pressInto(Window window, unsigned long keysym);
  explicit X11Display(_XDisplay* display);
  unsigned long atom(const char* name);
  std::optional<std::vector<unsigned long>> windowListProperty(Window window, const char* name);
  std::optional<unsigned long> cardinalProperty(Window window, const char* name);
  bool managed();
  unsigned long serverTime();

  _XDisplay* display_;
  Window root_;
  std::map<std::string, unsigned long> atoms_;
  std::optional<std::string> hostname_;
  bool lost_ = false;  // the server closed the connection: no more requests
};

}  // namespace qs
