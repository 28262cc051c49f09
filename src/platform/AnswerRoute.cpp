#include "platform/AnswerRoute.h"

namespace qs {

std::string AnswerRoute::hint() const {
  switch (reason) {
    case Reason::ok:
    case Reason::pending:
      return "Click an option to answer in the terminal";
    case Reason::typingOff:
      return "Click an option to jump — typing answers is turned off in the settings";
    case Reason::noProcess:
      return "Click an option to jump — no running claude process was found";
    case Reason::noTerminal:
      return "Click an option to jump — this session runs without a terminal";
    case Reason::guessedProcess:
      return "Click an option to jump, then answer in the terminal — several sessions run in this folder";
    case Reason::unsupported:
      return "Click an option to jump — answering here needs tmux, screen, kitty, Konsole or X11";
    case Reason::sharedWindow:
      return "Click an option to jump, then answer in the terminal — its window may show another session";
    case Reason::copyMode:
      return "Click an option to jump — its tmux pane is in copy mode, which would swallow the key";
    case Reason::synchronizedPanes:
      return "Click an option to jump — tmux would type into every pane of its window";
    case Reason::screenWindows:
      return "Click an option to jump, then answer in the terminal — its screen shows several windows";
    case Reason::screenUnconfirmed:
      return "Click an option to jump, then answer in the terminal — screen may be in copy mode";
    case Reason::background:
      return "Click an option to jump — another program runs in front of Claude in its terminal";
  }
  return {};
}

std::optional<AnswerRoute> AnswerRoute::beforeAsking(const SessionInfo& session, bool keystrokeAnswers) {
  if (!keystrokeAnswers) return AnswerRoute{Kind::none, Reason::typingOff};
  if (!session.process) return AnswerRoute{Kind::none, Reason::noProcess};
  if (!session.process->terminalPid) return AnswerRoute{Kind::none, Reason::noTerminal};
  // Any route would type into some session's terminal; with a guessed process
  // it may be another session's, waiting on its own question.
  if (!session.processExact) return AnswerRoute{Kind::none, Reason::guessedProcess};
  return std::nullopt;
}

}  // namespace qs
