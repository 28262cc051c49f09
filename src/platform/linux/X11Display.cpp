#include "platform/linux/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "core/Text.h"
#include "platform/linux/ProcInfo.h"

namespace qs {

namespace {

// Errors on our own connections are expected (a window closes between two
// requests) and ignored; errors on other connections go to whoever handled
// them before us.
std::mutex connectionsMutex;
std::set<Display*> ourConnections;
XErrorHandler previousHandler = nullptr;
XIOErrorHandler previousIOHandler = nullptr;

int absorbErrors(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(connectionsMutex);
    if (ourConnections.count(display)) return 0;
    previous = previousHandler;
  }
  return previous ? previous(display, event) : 0;
}

// Xlib's default handler for a lost connection exits the program before the
// exit handler below is ever asked; on our connections it must return.
int absorbIOErrors(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(connectionsMutex);
    if (ourConnections.count(display)) return 0;
    previous = previousIOHandler;
  }
  return previous ? previous(display) : 0;
}

void installErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XErrorHandler previous = XSetErrorHandler(absorbErrors);
    XIOErrorHandler previousIO = XSetIOErrorHandler(absorbIOErrors);
    std::lock_guard lock(connectionsMutex);
    previousHandler = previous;
    previousIOHandler = previousIO;
  });
}

// A lost connection (the X server went away mid-action) must not end the
// program, as Xlib's default would: the action just fails. Xlib fills the
// replies of later requests on a dead connection with stack garbage, so the
// display asks nothing more once it is lost.
void keepRunningOnConnectionLoss(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

constexpr int maxAncestorHops = 15;

std::string thisHost() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace

std::unique_ptr<X11Display> X11Display::open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  installErrorHandler();
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  {
    std::lock_guard lock(connectionsMutex);
    ourConnections.insert(display);
  }
  return std::unique_ptr<X11Display>(new X11Display(display));
}

X11Display::X11Display(_XDisplay* display) : display_(display), root_(DefaultRootWindow(display)) {
  XSetIOErrorExitHandler(display_, keepRunningOnConnectionLoss, &lost_);
}

X11Display::~X11Display() {
  XCloseDisplay(display_);
  std::lock_guard lock(connectionsMutex);
  ourConnections.erase(display_);
}

void X11Display::sync() {
  if (!lost_) XSync(display_, False);
}

unsigned long X11Display::atom(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  if (lost_) return None;
  Atom a = XInternAtom(display_, name, False);
  if (!lost_) atoms_[name] = a;
  return a;
}

std::optional<std::vector<unsigned long>> X11Display::windowListProperty(Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom property = atom(name);
  if (lost_ || XGetWindowProperty(display_, window, property, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count,
                                  &after, &data) != Success) {
    return std::nullopt;
  }
  if (type != XA_WINDOW || format != 32 || !data) {
    if (data) XFree(data);
    return std::nullopt;
  }
  // Format-32 properties come back as longs.
  auto* items = reinterpret_cast<unsigned long*>(data);
  std::vector<unsigned long> out(items, items + count);
  XFree(data);
  return out;
}

std::vector<X11Display::Window> X11Display::clientWindows() {
  if (auto list = windowListProperty(root_, "_NET_CLIENT_LIST")) return *list;
  if (lost_) return {};
  // No EWMH window manager: the mapped top-level windows that carry WM_STATE,
  // or whose child does (a reparenting manager without EWMH).
  std::vector<Window> out;
  Atom wmState = atom("WM_STATE");
  auto hasState = [&](Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(display_, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                                 &data) == Success &&
              type != None;
    if (data) XFree(data);
    return ok;
  };
  ::Window rootReturn, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display_, root_, &rootReturn, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display_, children[i], &attrs) || attrs.map_state != IsViewable ||
        attrs.override_redirect) {
      continue;
    }
    if (hasState(children[i])) {
      out.push_back(children[i]);
      continue;
    }
    ::Window r2, p2, *inner = nullptr;
    unsigned int m = 0;
    if (XQueryTree(display_, children[i], &r2, &p2, &inner, &m)) {
      for (unsigned int j = 0; j < m; ++j) {
        if (hasState(inner[j])) {
          out.push_back(inner[j]);
          break;
        }
      }
      if (inner) XFree(inner);
    }
  }
  if (children) XFree(children);
  return out;
}

std::vector<X11Display::Window> X11Display::stackingOrder() {
  if (auto list = windowListProperty(root_, "_NET_CLIENT_LIST_STACKING")) return *list;
  return clientWindows();
}

std::optional<pid_t> X11Display::ownerPid(Window window) {
  if (lost_) return std::nullopt;
  int major = 0, minor = 0, event = 0, error = 0;
  if (XResQueryExtension(display_, &event, &error) && !lost_ && XResQueryVersion(display_, &major, &minor) &&
      !lost_ && (major > 1 || (major == 1 && minor >= 2))) {
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display_, 1, &spec, &count, &ids) == Success) {
      pid_t pid = -1;
      for (long i = 0; i < count && pid <= 0; ++i) pid = XResGetClientPid(&ids[i]);
      XResClientIdsDestroy(count, ids);
      if (pid > 0) return pid;
    }
  }
  // _NET_WM_PID is the client's own claim, and means nothing for a client on another host.
  XTextProperty machine;
  if (lost_ || !XGetWMClientMachine(display_, window, &machine)) return std::nullopt;
  std::string host(reinterpret_cast<char*>(machine.value), machine.nitems);
  XFree(machine.value);
  if (!hostname_) hostname_ = thisHost();
  if (host.empty() || host != *hostname_) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<pid_t> pid;
  if (XGetWindowProperty(display_, window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1 && data) {
    long value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (value > 0) pid = static_cast<pid_t>(value);
  }
  if (data) XFree(data);
  return pid;
}

std::vector<X11Display::Window> X11Display::applicationWindows(pid_t pid) {
  if (pid <= 1) return {};
  std::vector<std::pair<Window, pid_t>> owners;
  for (Window w : clientWindows()) {
    if (auto owner = ownerPid(w)) owners.emplace_back(w, *owner);
  }
  std::optional<pid_t> current = pid;
  for (int hop = 0; hop <= maxAncestorHops && current && *current > 1; ++hop) {
    std::vector<Window> out;
    for (const auto& [w, owner] : owners) {
      if (owner == *current) out.push_back(w);
    }
    if (!out.empty()) return out;
    current = ProcInfo::parentOf(*current);
  }
  return {};
}

std::optional<std::string> X11Display::title(Window window) {
  if (lost_) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, atom("_NET_WM_NAME"), 0, 1 << 16, False, atom("UTF8_STRING"), &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    std::optional<std::string> out;
    if (type == atom("UTF8_STRING") && format == 8)
      out = Text::sanitizeUtf8(std::string_view(reinterpret_cast<char*>(data), count));
    XFree(data);
    if (out) return out;
  }
  XTextProperty prop;
  if (lost_ || !XGetWMName(display_, window, &prop) || !prop.value) return std::nullopt;
  std::optional<std::string> out;
  char** list = nullptr;
  int n = 0;
  if (Xutf8TextPropertyToTextList(display_, &prop, &list, &n) >= Success && list) {
    std::string joined;
    for (int i = 0; i < n; ++i) joined += list[i];
    XFreeStringList(list);
    out = Text::sanitizeUtf8(joined);
  } else if (prop.encoding == XA_STRING && prop.format == 8) {
    // Latin-1 by definition of STRING.
    std::string utf8;
    for (unsigned long i = 0; i < prop.nitems; ++i) {
      unsigned char c = prop.value[i];
      if (c < 0x80) {
        utf8.push_back(static_cast<char>(c));
      } else {
        utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    out = utf8;
  }
  XFree(prop.value);
  return out;
}

std::pair<std::string, std::string> X11Display::wmClass(Window window) {
  XClassHint hint{nullptr, nullptr};
  std::pair<std::string, std::string> out;
  if (!lost_ && XGetClassHint(display_, window, &hint)) {
    if (hint.res_name) out.first = hint.res_name;
    if (hint.res_class) out.second = hint.res_class;
  }
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

std::optional<X11Display::Window> X11Display::frontMost(const std::vector<Window>& windows) {
  if (windows.empty()) return std::nullopt;
  auto stack = stackingOrder();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (std::find(windows.begin(), windows.end(), *it) != windows.end()) return *it;
  }
  return windows.front();
}

unsigned long X11Display::serverTime() {
  // The time of a property change on a window of ours is the server's current time.
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  ::Window probe =
      XCreateWindow(display_, root_, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attrs);
  Atom a = atom("_QUILLSTONE_TIMESTAMP");
  XChangeProperty(display_, probe, a, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event{};
  XWindowEvent(display_, probe, PropertyChangeMask, &event);
  XDestroyWindow(display_, probe);
  return lost_ ? CurrentTime : event.xproperty.time;
}

bool X11Display::managed() { return windowListProperty(root_, "_NET_SUPPORTING_WM_CHECK").has_value(); }

void X11Display::activate(Window window) {
  if (lost_) return;
  const bool withManager = managed();
  if (lost_) return;
  if (!withManager) {
    XMapRaised(display_, window);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    return;
  }
  unsigned long time = serverTime();
  if (lost_) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.serial = 0;
  event.xclient.send_event = True;
  event.xclient.display = display_;
  event.xclient.window = window;
  event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source indication: a pager, i.e. the user's direct request
  event.xclient.data.l[1] = static_cast<long>(time);
  event.xclient.data.l[2] = 0;
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
}

std::optional<unsigned long> X11Display::cardinalProperty(Window window, const char* name) {
  if (lost_) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  if (XGetWindowProperty(display_, window, atom(name), 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1 && data)
    value = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
  if (data) XFree(data);
  return value;
}

std::optional<unsigned long> X11Display::desktopOf(Window window) {
  auto desktop = cardinalProperty(window, "_NET_WM_DESKTOP");
  if (desktop == 0xFFFFFFFFul) return std::nullopt;
  return desktop;
}

std::optional<unsigned long> X11Display::currentDesktop() { return cardinalProperty(root_, "_NET_CURRENT_DESKTOP"); }

namespace {

// Polls `done` every 10 ms for up to `seconds`; returns its last value.
template <typename Condition>
bool pollFor(double seconds, Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool X11Display::showDesktopOf(Window window, double seconds) {
  const auto target = desktopOf(window);
  const auto current = currentDesktop();
  if (lost_ || !target || !current || *target == *current) return true;
  const unsigned long time = serverTime();
  if (lost_) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.send_event = True;
  event.xclient.display = display_;
  event.xclient.window = root_;
  event.xclient.message_type = atom("_NET_CURRENT_DESKTOP");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(*target);
  event.xclient.data.l[1] = static_cast<long>(time);
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
  return pollFor(seconds, [&] { return lost_ || currentDesktop() == target; }) && !lost_;
}

bool X11Display::becomesActive(Window window, double seconds) {
  if (lost_) return false;
  const bool withManager = managed();
  return pollFor(seconds, [&] {
    if (lost_) return true;
    return withManager ? activeWindow() == window : hasInputFocus(window);
  }) && !lost_;
}

std::optional<X11Display::Window> X11Display::clientWindowContaining(Window window) {
  if (lost_ || window == 0) return std::nullopt;
  auto clients = clientWindows();
  ::Window current = window;
  for (int depth = 0; depth < 64 && current && current != root_; ++depth) {
    if (std::find(clients.begin(), clients.end(), current) != clients.end()) return current;
    ::Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, current, &rootReturn, &parent, &children, &n)) return std::nullopt;
    if (children) XFree(children);
    if (lost_) return std::nullopt;
    current = parent;
  }
  return std::nullopt;
}

bool X11Display::hasInputFocus(Window window) {
  ::Window focus = 0;
  int revert = 0;
  if (lost_) return false;
  XGetInputFocus(display_, &focus, &revert);
  if (lost_ || focus == None || focus == PointerRoot) return false;
  ::Window current = focus;
  for (int depth = 0; depth < 64; ++depth) {
    if (current == window) return true;
    if (current == root_) return false;
    ::Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, current, &rootReturn, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (lost_ || !parent) return false;
    current = parent;
  }
  return false;
}

std::optional<X11Display::Window> X11Display::activeWindow() {
  auto list = windowListProperty(root_, "_NET_ACTIVE_WINDOW");
  if (!list || list->empty() || list->front() == 0) return std::nullopt;
  return list->front();
}

bool X11Display::hasCompositor() {
  if (lost_) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
  const Atom selection = atom(name.c_str());
  return !lost_ && XGetSelectionOwner(display_, selection) != None && !lost_;
}

std::optional<std::pair<int, int>> X11Display::position(Window window) {
  if (lost_) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child) || lost_) return std::nullopt;
  return std::pair{x, y};
}

void X11Display::setPanelStates(Window window) {
  if (lost_) return;
  Atom states[] = {atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER"),
                   atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_ABOVE")};
  const Atom state = atom("_NET_WM_STATE"), desktop = atom("_NET_WM_DESKTOP");
  if (lost_) return;
  XChangeProperty(display_, window, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states), 4);
  unsigned long all = 0xFFFFFFFFul;
  XChangeProperty(display_, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&all), 1);
  // Processed by the server before the toolkit's map request, which is sent after we return.
  XSync(display_, False);
}

bool X11Display::canSynthesizeKeys() {
  int event = 0, error = 0, major = 0, minor = 0;
  if (lost_) return false;
  return XTestQueryExtension(display_, &event, &error, &major, &minor) && !lost_;
}

std::optional<X11Display::KeyStroke> X11Display::keyStrokeFor(unsigned long keysym) {
  if (lost_) return std::nullopt;
  XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) return std::nullopt;
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  XModifierKeymap* modmap = XGetModifierMapping(display_);
  if (lost_) {
    if (modmap) XFreeModifiermap(modmap);
    XkbFreeKeyboard(xkb, 0, True);
    return std::nullopt;
  }

  auto modifierKeysExist = [&](unsigned int mask) {
    if (!modmap) return mask == 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (!(mask & (1u << bit))) continue;
      bool found = false;
      for (int i = 0; i < modmap->max_keypermod && !found; ++i)
        found = modmap->modifiermap[bit * modmap->max_keypermod + i] != 0;
      if (!found) return false;
    }
    return true;
  };

  std::optional<KeyStroke> best;
  int bestLevel = 1 << 20;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    int groups = XkbKeyNumGroups(xkb, kc);
    if (groups == 0) continue;
    int group = state.group < groups ? state.group : state.group % groups;
    int width = XkbKeyGroupWidth(xkb, kc, group);
    for (int level = 0; level < width && level < bestLevel; ++level) {
      if (XkbKeySymEntry(xkb, kc, level, group) != keysym) continue;
      std::optional<unsigned int> mods;
      if (level == 0) {
        mods = 0;
      } else {
        XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, group);
        // Fewest modifiers wins, and Shift over Lock: Caps Lock would stay on.
        for (int e = 0; e < type->map_count; ++e) {
          const XkbKTMapEntryRec& entry = type->map[e];
          if (!entry.active || entry.level != level) continue;
          unsigned int mask = entry.mods.mask;
          if ((mask & LockMask) || !modifierKeysExist(mask)) continue;
          if (!mods || std::popcount(mask) < std::popcount(*mods)) mods = mask;
        }
      }
      if (!mods) continue;
      best = KeyStroke{static_cast<unsigned int>(kc), *mods};
      bestLevel = level;
    }
  }
  if (modmap) XFreeModifiermap(modmap);
  XkbFreeKeyboard(xkb, 0, True);
  return best;
}

std::optional<X11Display::PreparedKey> X11Display::prepareKey(unsigned long keysym) {
  if (!canSynthesizeKeys()) return std::nullopt;
  auto stroke = keyStrokeFor(keysym);
  if (!stroke) return std::nullopt;
  PreparedKey key;
  key.keycode = stroke->keycode;
  if (stroke->modifiers) {
    XModifierKeymap* modmap = XGetModifierMapping(display_);
    if (!modmap) return std::nullopt;
    if (lost_) {
      XFreeModifiermap(modmap);
      return std::nullopt;
    }
    for (int bit = 0; bit < 8; ++bit) {
      if (!(stroke->modifiers & (1u << bit))) continue;
      for (int i = 0; i < modmap->max_keypermod; ++i) {
        KeyCode kc = modmap->modifiermap[bit * modmap->max_keypermod + i];
        if (kc) {
          key.held.push_back(kc);
          break;
        }
      }
    }
    XFreeModifiermap(modmap);
  }
  if (lost_) return std::nullopt;
  return key;
}

bool X11Display::press(const PreparedKey& key) {
  if (lost_) return false;
  for (unsigned int kc : key.held) XTestFakeKeyEvent(display_, kc, True, CurrentTime);
  XTestFakeKeyEvent(display_, key.keycode, True, CurrentTime);
  XTestFakeKeyEvent(display_, key.keycode, False, CurrentTime);
  for (auto it = key.held.rbegin(); it != key.held.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
  XSync(display_, False);
  return !lost_;
}

bool X11Display::typeDigit(int digit) {
  if (digit < 0 || digit > 9) return false;
  auto key = prepareKey(XK_0 + digit);
  return key && press(*key);
}

bool X11Display::pressInto(Window window, unsigned long keysym) {
  // Every round trip for the keymap comes first: the focus is looked at last,
  // with nothing but the key events after it.
  auto key = prepareKey(keysym);
  if (!key || !hasInputFocus(window)) return false;
  return press(*key);
}

bool X11Display::typeDigitInto(Window window, int digit) {
  return digit >= 0 && digit <= 9 && pressInto(window, XK_0 + digit);
}

bool X11Display::pressEscapeInto(Window window) { return pressInto(window, XK_Escape); }

}  // namespace qs
