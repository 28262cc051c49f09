#include "platform/linux/SwayKeyboard.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/I3Ipc.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/TilingFocus.h"
#include "platform/linux/VirtualKeyboard.h"
#include "platform/linux/WindowTypingGuard.h"

namespace qs::SwayKeyboard {

namespace {

bool haveWayland() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

std::unique_ptr<I3Ipc> sway() {
  auto ipc = I3Ipc::connect();
  if (!ipc || ipc->flavour() != I3Ipc::Flavour::sway) return nullptr;
  return ipc;
}

}  // namespace

std::optional<AnswerRoute> decide(const SessionInfo& session) {
  if (!session.process || !session.process->terminalPid || !haveWayland()) return std::nullopt;
  const ClaudeProcess& process = *session.process;
  if (!ProcInfo::isRunning(*process.terminalPid)) return std::nullopt;
  auto ipc = sway();
  if (!ipc) return std::nullopt;
  const AnswerRoute shared{AnswerRoute::Kind::none, AnswerRoute::Reason::sharedWindow};
  auto target = TilingFocus::find(*ipc, *process.terminalPid);
  if (!target) {
    if (TilingFocus::ownsSeveralWindows(*ipc, *process.terminalPid)) return shared;
    return std::nullopt;
  }
  if (!WindowTypingGuard::allows(session, target->owner)) return shared;
  return AnswerRoute{AnswerRoute::Kind::sway, AnswerRoute::Reason::ok};
}

namespace {

// One key (a digit, or Escape for -1), typed only while sway's tree shows
// the terminal's window focused; the keyboard and its keymap are made before
// that check, so that nothing but the key follows it.
bool pressKey(int digit, const ClaudeProcess& process, bool processExact) {
  if (!process.terminalPid || !haveWayland()) return false;
  auto ipc = sway();
  if (!ipc) return false;
  auto target = TilingFocus::find(*ipc, *process.terminalPid);
  if (!target || !WindowTypingGuard::allows(process, processExact, target->owner)) return false;
  auto keyboard = VirtualKeyboard::connect();
  if (!keyboard) return false;
  if (!TilingFocus::focus(*ipc, *target)) return false;
  if (!(digit < 0 ? keyboard->pressEscape() : keyboard->typeDigit(digit))) return false;
  // What the tree says afterwards tells whether the key could have gone elsewhere.
  auto focused = ipc->focusedWindow();
  return focused && focused->id == target->container;
}

}  // namespace

bool typeDigit(int digit, const ClaudeProcess& process, bool processExact) {
  return digit >= 1 && digit <= 9 && pressKey(digit, process, processExact);
}

bool pressEscape(const ClaudeProcess& process, bool processExact) { return pressKey(-1, process, processExact); }

}  // namespace qs::SwayKeyboard
