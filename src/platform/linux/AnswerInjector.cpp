#include "platform/AnswerInjector.h"

#include "platform/MainThread.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/SessionRoute.h"
#include "platform/linux/SwayKeyboard.h"
#include "platform/linux/X11Display.h"

namespace qs::AnswerInjector {

namespace {

// A window manager under load may take longer than the first delay to hand
// the window the focus: look again a few times before giving up.
constexpr double kFocusRetry = 0.1;
constexpr double kFocusDeadline = 1.2;

void pressWhenFocused(X11Display::Window window, Keystroke key, ClaudeProcess process, double waited,
                      std::function<void(bool)> finished) {
  MainThread::postDelayed(
      waited == keystrokeDelay ? keystrokeDelay : kFocusRetry,
      [window, key, process = std::move(process), waited, finished = std::move(finished)]() mutable {
        auto later = X11Display::open();
        const bool focused = later && later->hasInputFocus(window);
        if (!focused && later && waited + kFocusRetry <= kFocusDeadline) {
          pressWhenFocused(window, key, std::move(process), waited + kFocusRetry, std::move(finished));
          return;
        }
        bool typed = false;
        if (focused && isStillTheProcess(process))
          typed = key.isEscape() ? later->pressEscapeInto(window) : later->typeDigitInto(window, key.digit);
        if (finished) finished(typed);
      });
}

}  // namespace

bool isStillTheProcess(const ClaudeProcess& process) {
  if (!ProcInfo::isRunning(process.pid) || ProcInfo::taskName(process.pid) != "claude") return false;
  return !process.startTime || ProcInfo::startTime(process.pid) == process.startTime;
}

Outcome answer(int optionNumber, const ClaudeProcess& process, std::function<void(bool typed)> finished) {
  if (optionNumber < 1 || optionNumber > 9) return Outcome::refused;
  return press(Keystroke::option(optionNumber), process, std::move(finished));
}

Outcome press(Keystroke key, const ClaudeProcess& process, std::function<void(bool typed)> finished) {
  if (!key.valid() || !isStillTheProcess(process)) return Outcome::refused;
  const std::string digit(1, static_cast<char>('0' + key.digit));
  const SessionRoute found = SessionRoute::find(process);
  if (!found.decision.canType()) return Outcome::refused;
  // Finding the route asked terminals: the pid may have changed hands meanwhile.
  if (!isStillTheProcess(process)) return Outcome::refused;

  auto sent = [](bool ok) { return ok ? Outcome::typed : Outcome::refused; };
  switch (found.decision.kind) {
    case AnswerRoute::Kind::tmux:
      return sent(key.isEscape() ? Tmux::sendEscape(*found.tmux) : Tmux::sendLiteral(*found.tmux, digit));
    case AnswerRoute::Kind::screen:
      return sent(key.isEscape() ? Screen::pressEscape(*found.screen) : Screen::stuff(*found.screen, digit));
    case AnswerRoute::Kind::kitty:
      return sent(Kitty::sendText(*found.kitty, key.isEscape() ? std::string("\x1b") : digit));
    case AnswerRoute::Kind::konsole:
      return sent(Konsole::sendText(*found.konsole, key.isEscape() ? std::string("\x1b") : digit));
    case AnswerRoute::Kind::sway:
      // A guessed process never gets this far: its route is refused first.
      return sent(key.isEscape() ? SwayKeyboard::pressEscape(process, true)
                                 : SwayKeyboard::typeDigit(key.digit, process, true));
    case AnswerRoute::Kind::x11:
      break;
    case AnswerRoute::Kind::none:
      return Outcome::refused;
  }

  {
    auto display = X11Display::open();
    if (!display || !found.window) return Outcome::refused;
    display->activate(*found.window);
  }

  // The key press goes out only into the session's own window: if the
  // activation did not take, or the user moved on meanwhile, nothing is typed.
  pressWhenFocused(*found.window, key, process, keystrokeDelay, std::move(finished));
  return Outcome::scheduled;
}

AnswerRoute route(const SessionInfo& session) {
  if (auto decided = AnswerRoute::beforeAsking(session, true)) return *decided;
  return SessionRoute::find(*session.process).decision;
}

}  // namespace qs::AnswerInjector
