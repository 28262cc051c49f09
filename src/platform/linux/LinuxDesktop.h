#pragma once

#include "platform/Desktop.h"

namespace qs {

// The real outside operations of the panel on a Linux desktop: the terminal
// actions over tmux and X11, xdg-open, the headless prompt runner and the
// permission inbox.
class LinuxDesktop : public Desktop {
 public:
  bool jumpToTerminal(const SessionInfo& session) override;
  bool activateRunningTerminal(const std::vector<std::string>& identifiers) override;
  bool showFolder(const std::string& directory) override;
  bool canTypeAnswer(const SessionInfo& session) override;
  bool typeAnswer(int optionNumber, const SessionInfo& session, std::function<void()> onLateFailure) override;
  void runPrompt(const std::string& prompt, const SessionInfo& session, const Settings& settings,
                 std::function<void(std::optional<std::string>)> completion) override;
  void dismissPermission(const PermissionRequest& request) override;
};

}  // namespace qs
