#pragma once

#include <optional>
#include <string>

// The user's session bus, found without ever having one started: libdbus
// (and with it Qt, and dbus-send) runs `dbus-launch --autolaunch` when no
// address is set, leaving a stray bus behind for the rest of the session.
namespace qs::SessionBus {

// DBUS_SESSION_BUS_ADDRESS when set, else the user bus of a systemd session
// ($XDG_RUNTIME_DIR/bus, when that is a socket); none when neither is.
std::optional<std::string> address();

// Sets DBUS_SESSION_BUS_ADDRESS for this process when it is unset: to the
// user bus when there is one, else to an address that fails at once, so no
// part of the program, the toolkit's own bus use included, launches a bus.
// Also keeps libdbus from aborting the program on a connection dropped
// unclosed (DBUS_FATAL_WARNINGS=0 unless set). Call before any thread
// starts and before the toolkit does.
void pinAddress();

// The address `pinAddress` sets when there is no bus.
inline constexpr const char* kNoBus = "disabled:";

}  // namespace qs::SessionBus
