#include "platform/AnswerInjector.h"

#include "platform/MainThread.h"
#include "platform/linux/SessionRoute.h"
#include "platform/linux/SwayKeyboard.h"
#include "platform/linux/X11Display.h"

namespace qs::AnswerInjector {

namespace {

// A window manager under load may take longer than the first delay to hand
// the window the focus: look again a few times before giving up.
constexpr double kFocusRetry = 0.1;
constexpr double kFocusDeadline = 1.2;

// `key` is a digit 1..9, or 0 for Escape.
void pressWhenFocused(X11Display::Window window, int key, double waited, std::function<void(bool)> finished) {
  MainThread::postDelayed(waited == keystrokeDelay ? keystrokeDelay : kFocusRetry,
                          [window, key, waited, finished = std::move(finished)]() mutable {
                            auto later = X11Display::open();
                            const bool focused = later && later->hasInputFocus(window);
                            if (!focused && later && waited + kFocusRetry <= kFocusDeadline) {
                              pressWhenFocused(window, key, waited + kFocusRetry, std::move(finished));
                              return;
                            }
                            const bool typed = focused && (key == 0 ? later->typeEscape() : later->typeDigit(key));
                            if (finished) finished(typed);
                          });
}

}  // namespace

Outcome answer(int optionNumber, const ClaudeProcess& process, std::function<void(bool typed)> finished) {
  if (optionNumber < 1 || optionNumber > 9) return Outcome::refused;
  const std::string digit(1, static_cast<char>('0' + optionNumber));
  const SessionRoute found = SessionRoute::find(process, process.cwd);
  if (!found.decision.canType()) return Outcome::refused;

  switch (found.decision.kind) {
    case AnswerRoute::Kind::tmux:
      return Tmux::sendLiteral(*found.tmux, digit) ? Outcome::typed : Outcome::refused;
    case AnswerRoute::Kind::screen:
      return Screen::stuff(*found.screen, digit) ? Outcome::typed : Outcome::refused;
    case AnswerRoute::Kind::kitty:
      return Kitty::sendText(*found.kitty, digit) ? Outcome::typed : Outcome::refused;
    case AnswerRoute::Kind::konsole:
      return Konsole::sendText(*found.konsole, digit) ? Outcome::typed : Outcome::refused;
    case AnswerRoute::Kind::sway:
      // A guessed process never gets this far: its route is refused first.
      return SwayKeyboard::typeDigit(optionNumber, process, true) ? Outcome::typed : Outcome::refused;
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
  pressWhenFocused(*found.window, optionNumber, keystrokeDelay, std::move(finished));
  return Outcome::scheduled;
}

Outcome pressEscape(const ClaudeProcess& process, std::function<void(bool typed)> finished) {
  const std::string escape = "\x1b";
  const SessionRoute found = SessionRoute::find(process, process.cwd);
  if (!found.decision.canType()) return Outcome::refused;
  switch (found.decision.kind) {
    case AnswerRoute::Kind::tmux: return Tmux::sendLiteral(*found.tmux, escape) ? Outcome::typed : Outcome::refused;
    case AnswerRoute::Kind::screen: return Screen::stuff(*found.screen, escape) ? Outcome::typed : Outcome::refused;
    case AnswerRoute::Kind::kitty: return Kitty::sendText(*found.kitty, escape) ? Outcome::typed : Outcome::refused;
    case AnswerRoute::Kind::konsole:
      return Konsole::sendText(*found.konsole, escape) ? Outcome::typed : Outcome::refused;
    case AnswerRoute::Kind::x11: break;
    default: return Outcome::refused;
  }
  {
    auto display = X11Display::open();
    if (!display || !found.window) return Outcome::refused;
    display->activate(*found.window);
  }
  pressWhenFocused(*found.window, 0, keystrokeDelay, std::move(finished));
  return Outcome::scheduled;
}

AnswerRoute route(const SessionInfo& session) {
  if (auto decided = AnswerRoute::beforeAsking(session, true)) return *decided;
  return SessionRoute::find(*session.process, session.cwd).decision;
}

}  // namespace qs::AnswerInjector
