#include "platform/MainThread.h"
#include "platform/AnswerInjector.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/SessionTerminal.h"
#include "platform/linux/SwayKeyboard.h"
#include "platform/linux/TerminalWindow.h"
#include "platform/linux/Tmux.h"
#include "platform/linux/X11Display.h"

namespace qs::AnswerInjector {

Outcome answer(int optionNumber, const ClaudeProcess& process, std::function<void(bool typed)> finished) {
  if (optionNumber < 1 || optionNumber > 9) return Outcome::refused;
  const std::string digit(1, static_cast<char>('0' + optionNumber));

  // tmux types into the pane itself: no focus involved, no display needed.
  if (auto pane = Tmux::paneFor(process); pane && Tmux::sendLiteral(*pane, digit)) return Outcome::typed;

  const auto terminal = SessionTerminal::pid(process);
  if (!terminal) return Outcome::refused;
  // sway: the virtual keyboard, after sway confirms the focus. A guessed
  // process match never gets this far: canTypeAnswer refuses it.
  if (SwayKeyboard::typeDigit(optionNumber, process, true)) return Outcome::typed;
  auto display = X11Display::open();
  if (!display || !display->canSynthesizeKeys()) return Outcome::refused;
  auto target = TerminalWindow::choose(*display, display->applicationWindows(*terminal), process.cwd);
  if (!target) return Outcome::refused;
  display->activate(*target);
  display.reset();

  // The key press goes out only into the session's own window: if the
  // activation did not take, or the user moved on meanwhile, nothing is typed.
  MainThread::postDelayed(keystrokeDelay, [window = *target, optionNumber, finished = std::move(finished)] {
    bool typed = false;
    if (auto later = X11Display::open(); later && later->hasInputFocus(window))
      typed = later->typeDigit(optionNumber);
    if (finished) finished(typed);
  });
  return Outcome::scheduled;
}

bool canTypeAnswer(const SessionInfo& session) {
  if (!session.process) return false;
  const ClaudeProcess& process = *session.process;
  if (Tmux::paneFor(process)) return true;
  const auto terminal = SessionTerminal::pid(process);
  if (!terminal) return false;
  // sway types into Wayland-native terminals too.
  if (SwayKeyboard::canType(session)) return true;
  // A native Wayland terminal has no X11 window, so it ends here too.
  auto display = X11Display::open();
  return display && display->canSynthesizeKeys() && !display->applicationWindows(*terminal).empty();
}

}  // namespace qs::AnswerInjector
