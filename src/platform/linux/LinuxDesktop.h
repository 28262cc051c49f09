#pragma once

#include <memory>

#include "platform/AnswerInjector.h"
#include "platform/Desktop.h"

namespace qs {

class RouteCache;

// The real outside operations of the panel on a Linux desktop: the terminal
// actions over the terminals' own channels, tmux and X11, xdg-open, the
// headless prompt runner and the permission inbox. Answer routes are found,
// answers typed and terminals raised on a worker thread of its own, one task
// after another.
class LinuxDesktop : public Desktop {
 public:
  LinuxDesktop();
  ~LinuxDesktop() override;
  void jumpToTerminal(const SessionInfo& session, Arrived done) override;
  void activateRunningTerminal(const std::vector<std::string>& identifiers, Arrived done) override;
  bool showFolder(const std::string& directory) override;
  AnswerRoute answerRoute(const SessionInfo& session) override;
  bool typeAnswer(int optionNumber, const SessionInfo& session, std::function<void()> onLateFailure) override;
  bool pressEscape(const SessionInfo& session, std::function<void()> onLateFailure) override;
  void runPrompt(const std::string& prompt, const SessionInfo& session, const Settings& settings,
                 std::function<void(std::optional<std::string>)> completion) override;
  void dismissPermission(const PermissionRequest& request) override;

 private:
  bool press(AnswerInjector::Keystroke key, const SessionInfo& session, std::function<void()> onLateFailure);

  std::unique_ptr<RouteCache> routes_;
};

}  // namespace qs
