#include "platform/linux/LinuxDesktop.h"

#include "core/NotificationWatcher.h"
#include "platform/PromptRunner.h"
#include "platform/AnswerInjector.h"
#include "platform/MainThread.h"
#include "platform/TerminalNavigator.h"
#include "platform/linux/RouteCache.h"

namespace qs {

LinuxDesktop::LinuxDesktop()
    : routes_(std::make_unique<RouteCache>([](const SessionInfo& session) { return AnswerInjector::route(session); })) {}

LinuxDesktop::~LinuxDesktop() = default;

bool LinuxDesktop::jumpToTerminal(const SessionInfo& session) { return TerminalNavigator::jump(session); }

bool LinuxDesktop::activateRunningTerminal(const std::vector<std::string>& identifiers) {
  return TerminalNavigator::activateRunningTerminal(identifiers);
}

bool LinuxDesktop::showFolder(const std::string& directory) { return TerminalNavigator::showFolder(directory); }

AnswerRoute LinuxDesktop::answerRoute(const SessionInfo& session) {
  if (auto decided = AnswerRoute::beforeAsking(session, true)) return *decided;
  return routes_->decision(session);
}

bool LinuxDesktop::typeAnswer(int optionNumber, const SessionInfo& session, std::function<void()> onLateFailure) {
  if (optionNumber < 1 || optionNumber > 9 || AnswerRoute::beforeAsking(session, true)) return false;
  // The route is found again for the answer itself: a pane may have changed
  // hands since the card asked.
  routes_->run([optionNumber, process = *session.process, onLateFailure = std::move(onLateFailure)] {
    auto failed = [onLateFailure] {
      if (onLateFailure) MainThread::post(onLateFailure);
    };
    auto outcome = AnswerInjector::answer(optionNumber, process, [onLateFailure](bool typed) {
      if (!typed && onLateFailure) onLateFailure();
    });
    if (outcome == AnswerInjector::Outcome::refused) failed();
  });
  return true;
}

void LinuxDesktop::runPrompt(const std::string& prompt, const SessionInfo& session, const Settings& settings,
                             std::function<void(std::optional<std::string>)> completion) {
  PromptRunner::send(prompt, session, settings, std::move(completion));
}

void LinuxDesktop::dismissPermission(const PermissionRequest& request) { NotificationWatcher::dismiss(request); }

}  // namespace qs
