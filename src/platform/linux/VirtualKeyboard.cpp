#include "platform/linux/VirtualKeyboard.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <wayland-client.h>

namespace qs {

namespace {

// The two interfaces of the virtual-keyboard protocol, as the wire knows
// them: the manager's one request makes a keyboard for a seat; the keyboard
// takes a keymap, keys, modifiers, and is destroyed.
extern const wl_interface keyboardInterface;

const wl_interface* createTypes[] = {&wl_seat_interface, &keyboardInterface};
const wl_interface* noTypes[] = {nullptr, nullptr, nullptr, nullptr};

const wl_message managerRequests[] = {
    {"create_virtual_keyboard", "on", createTypes},
};
const wl_message keyboardRequests[] = {
    {"keymap", "uhu", noTypes},
    {"key", "uuu", noTypes},
    {"modifiers", "uuuu", noTypes},
    {"destroy", "", noTypes},
};

const wl_interface managerInterface = {"zwp_virtual_keyboard_manager_v1", 1, 1, managerRequests, 0, nullptr};
const wl_interface keyboardInterface = {"zwp_virtual_keyboard_v1", 1, 4, keyboardRequests, 0, nullptr};

enum KeyboardRequest : std::uint32_t { kRequestKeymap = 0, kRequestKey = 1, kRequestDestroy = 3 };
constexpr std::uint32_t kKeymapFormatXkbV1 = 1;
constexpr std::uint32_t kReleased = 0, kPressed = 1;

// evdev key codes (linux/input-event-codes.h): Escape, then 1..9 and 0 in a row.
constexpr unsigned int kEvdevEscape = 1, kEvdevOne = 2, kEvdevZero = 11, kEvdevLeftShift = 42;

// Whole names from the system's keyboard data, which the compositor has.
constexpr std::string_view kKeymap =
    "xkb_keymap {\n"
    "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
    "  xkb_types { include \"complete\" };\n"
    "  xkb_compat { include \"complete\" };\n"
    "  xkb_symbols { include \"pc+us\" };\n"
    "};\n";

struct Found {
  wl_proxy* manager = nullptr;
  wl_proxy* seat = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* found = static_cast<Found*>(data);
  if (!found->manager && std::strcmp(interface, managerInterface.name) == 0)
    found->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &managerInterface, 1));
  else if (!found->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
    found->seat = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {global, globalRemove};

std::uint32_t milliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::connect() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  Found found;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &found);
  const bool listed = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  if (!listed || !found.manager || !found.seat) {
    if (found.manager) wl_proxy_destroy(found.manager);
    if (found.seat) wl_proxy_destroy(found.seat);
    wl_display_disconnect(display);
    return nullptr;
  }
  auto* keyboard = wl_proxy_marshal_flags(found.manager, 0, &keyboardInterface, 1, 0, found.seat, nullptr);
  std::unique_ptr<VirtualKeyboard> made(new VirtualKeyboard(display, found.manager, found.seat, keyboard));
  if (!keyboard || !made->uploadKeymap()) return nullptr;
  // The seat takes a new keymap with the first key, and a client may lose
  // that key meanwhile: a lone Shift now, long before the key that counts.
  if (!made->tap(kEvdevLeftShift)) return nullptr;
  return made;
}

VirtualKeyboard::VirtualKeyboard(wl_display* display, wl_proxy* manager, wl_proxy* seat, wl_proxy* keyboard)
    : display_(display), manager_(manager), seat_(seat), keyboard_(keyboard) {}

VirtualKeyboard::~VirtualKeyboard() {
  if (keyboard_) wl_proxy_marshal_flags(keyboard_, kRequestDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
  wl_proxy_destroy(seat_);
  wl_proxy_destroy(manager_);
  wl_display_roundtrip(display_);
  wl_display_disconnect(display_);
}

bool VirtualKeyboard::uploadKeymap() {
  const int fd = memfd_create("quillstone-keymap", MFD_CLOEXEC);
  if (fd < 0) return false;
  // The compositor reads the text up to its terminating NUL.
  const std::size_t size = kKeymap.size() + 1;
  const std::string text(kKeymap);
  const bool written = write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
  if (written) wl_proxy_marshal_flags(keyboard_, kRequestKeymap, nullptr, 1, 0, kKeymapFormatXkbV1, fd, std::uint32_t(size));
  close(fd);
  return written && wl_display_roundtrip(display_) >= 0;
}

bool VirtualKeyboard::tap(unsigned int evdevKey) {
  const std::uint32_t now = milliseconds();
  wl_proxy_marshal_flags(keyboard_, kRequestKey, nullptr, 1, 0, now, evdevKey, kPressed);
  wl_proxy_marshal_flags(keyboard_, kRequestKey, nullptr, 1, 0, now, evdevKey, kReleased);
  return wl_display_roundtrip(display_) >= 0;
}

bool VirtualKeyboard::typeDigit(int digit) {
  if (digit < 0 || digit > 9) return false;
  return tap(digit == 0 ? kEvdevZero : kEvdevOne + static_cast<unsigned int>(digit) - 1);
}

bool VirtualKeyboard::pressEscape() { return tap(kEvdevEscape); }

}  // namespace qs
