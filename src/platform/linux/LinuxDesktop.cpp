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

void LinuxDesktop::jumpToTerminal(const SessionInfo& session, Arrived done) {
  // Asking the terminals and waiting for the window to become active take
  // seconds at worst: the worker does both, the main thread hears the result.
  routes_->run([session, done = std::move(done)] {
    const bool arrived = TerminalNavigator::jump(session);
    MainThread::post([done, arrived] { done(arrived); });
  });
}

void LinuxDesktop::activateRunningTerminal(const std::vector<std::string>& identifiers, Arrived done) {
  routes_->run([identifiers, done = std::move(done)] {
    const bool arrived = TerminalNavigator::activateRunningTerminal(identifiers);
    MainThread::post([done, arrived] { done(arrived); });
  });
}

bool LinuxDesktop::showFolder(const std::string& directory) { return TerminalNavigator::showFolder(directory); }

AnswerRoute LinuxDesktop::answerRoute(const SessionInfo& session) {
  if (auto decided = AnswerRoute::beforeAsking(session, true)) return *decided;
  return routes_->decision(session);
}

bool LinuxDesktop::typeAnswer(int optionNumber, const SessionInfo& session, std::function<void()> onLateFailure) {
  if (optionNumber < 1 || optionNumber > 9) return false;
  return press(AnswerInjector::Keystroke::option(optionNumber), session, std::move(onLateFailure));
}

bool LinuxDesktop::pressEscape(const SessionInfo& session, std::function<void()> onLateFailure) {
  return press(AnswerInjector::Keystroke::escape(), session, std::move(onLateFailure));
}

bool LinuxDesktop::press(AnswerInjector::Keystroke key, const SessionInfo& session,
                         std::function<void()> onLateFailure) {
  if (AnswerRoute::beforeAsking(session, true)) return false;
  // The route is found again for the answer itself: a pane may have changed
  // hands since the card asked.
  routes_->run([key, process = *session.process, onLateFailure = std::move(onLateFailure)] {
    auto failed = [onLateFailure] {
      if (onLateFailure) MainThread::post(onLateFailure);
    };
    auto outcome = AnswerInjector::press(key, process, [onLateFailure](bool typed) {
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
