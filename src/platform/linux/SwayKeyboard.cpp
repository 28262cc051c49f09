#include "platform/linux/SwayKeyboard.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/I3Ipc.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/Subprocess.h"
#include "platform/linux/TilingFocus.h"
#include "platform/linux/WindowTypingGuard.h"

namespace qs::SwayKeyboard {

namespace {

bool haveWtype() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland) return false;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && access((dir + "/wtype").c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::unique_ptr<I3Ipc> sway() {
  auto ipc = I3Ipc::connect();
  if (!ipc || ipc->flavour() != I3Ipc::Flavour::sway) return nullptr;
  return ipc;
}

}  // namespace

std::optional<AnswerRoute> decide(const SessionInfo& session) {
  if (!session.process || !session.process->terminalPid || !haveWtype()) return std::nullopt;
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

// `key` is a wtype argument list for one key after the lone Shift.
bool pressKey(const std::vector<std::string>& key, const ClaudeProcess& process, bool processExact) {
  if (!process.terminalPid || !haveWtype()) return false;
  auto ipc = sway();
  if (!ipc) return false;
  auto target = TilingFocus::find(*ipc, *process.terminalPid);
  if (!target || !WindowTypingGuard::allows(process, processExact, target->owner)) return false;
  if (!TilingFocus::focus(*ipc, *target)) return false;
  // Each run of wtype brings a new virtual keyboard, and the seat may drop the
  // first key while it takes the new keymap: a lone Shift goes first, which
  // no terminal turns into text, and the key follows after a pause.
  std::vector<std::string> argv = {"wtype", "-k", "Shift_L", "-s", "80"};
  argv.insert(argv.end(), key.begin(), key.end());
  auto run = Subprocess::capture(argv, 3);
  if (!run || run->status != 0) return false;
  // What the tree says afterwards tells whether the key could have gone elsewhere.
  auto focused = ipc->focusedWindow();
  return focused && focused->id == target->container;
}

}  // namespace

bool typeDigit(int digit, const ClaudeProcess& process, bool processExact) {
  if (digit < 1 || digit > 9) return false;
  return pressKey({"--", std::string(1, char('0' + digit))}, process, processExact);
}

bool pressEscape(const ClaudeProcess& process, bool processExact) {
  return pressKey({"-k", "Escape"}, process, processExact);
}

}  // namespace qs::SwayKeyboard
