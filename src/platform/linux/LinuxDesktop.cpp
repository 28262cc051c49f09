#include "platform/linux/LinuxDesktop.h"

#include "core/NotificationWatcher.h"
#include "platform/PromptRunner.h"
#include "platform/AnswerInjector.h"
#include "platform/TerminalNavigator.h"

namespace qs {

bool LinuxDesktop::jumpToTerminal(const SessionInfo& session) { return TerminalNavigator::jump(session); }

bool LinuxDesktop::activateRunningTerminal(const std::vector<std::string>& identifiers) {
  return TerminalNavigator::activateRunningTerminal(identifiers);
}

bool LinuxDesktop::showFolder(const std::string& directory) { return TerminalNavigator::showFolder(directory); }

// A guessed process may be another session's: a digit typed there could
// answer that session's prompt, so only its terminal is raised.
bool LinuxDesktop::canTypeAnswer(const SessionInfo& session) {
  return session.processExact && AnswerInjector::canTypeAnswer(session);
}

bool LinuxDesktop::typeAnswer(int optionNumber, const SessionInfo& session, std::function<void()> onLateFailure) {
  if (!session.process || !session.processExact) return false;
  auto outcome = AnswerInjector::answer(optionNumber, *session.process,
                                        [onLateFailure = std::move(onLateFailure)](bool typed) {
                                          if (!typed && onLateFailure) onLateFailure();
                                        });
  return outcome != AnswerInjector::Outcome::refused;
}

void LinuxDesktop::runPrompt(const std::string& prompt, const SessionInfo& session, const Settings& settings,
                             std::function<void(std::optional<std::string>)> completion) {
  PromptRunner::send(prompt, session, settings, std::move(completion));
}

void LinuxDesktop::dismissPermission(const PermissionRequest& request) { NotificationWatcher::dismiss(request); }

}  // namespace qs
