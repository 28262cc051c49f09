#pragma once

#include <memory>

class QSocketNotifier;

namespace qs {

class AppState;
class HookChannel;
class ControlSocket;
class Desktop;
class DesktopNotifications;
class Notifier;
class NotchWindowController;
class RefreshEngine;

// Builds the long-lived objects of the running panel, in order: the state,
// the window controller (which shows the collapsed bar), the desktop
// notifications and the refresh engine, which it starts, then listens for
// `quillstone --toggle` and `--open`. They live until the process ends.
class AppDelegate {
 public:
  AppDelegate();
  ~AppDelegate();
  void applicationDidFinishLaunching();

  AppState* state() const { return state_.get(); }
  NotchWindowController* windowController() const { return windowController_.get(); }
  RefreshEngine* engine() const { return engine_.get(); }

 private:
  void listenForCommands();

  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<HookChannel> hookChannel_;
  std::unique_ptr<NotchWindowController> windowController_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<RefreshEngine> engine_;
  std::unique_ptr<ControlSocket> control_;
  std::unique_ptr<QSocketNotifier> commands_;
};

}  // namespace qs
