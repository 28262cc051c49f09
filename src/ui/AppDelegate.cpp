#include "ui/AppDelegate.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/HookChannel.h"
#include "app/DesktopNotifications.h"
#include "ui/Launch.h"
#include "app/QtMainThread.h"
#include "app/RefreshEngine.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/SettingsCheck.h"
#include "platform/ControlSocket.h"
#include "platform/InstanceLock.h"
#include "platform/Notifier.h"
#include "platform/Relaunch.h"
#include "platform/PanelWindow.h"
#include "platform/SoundPlayer.h"
#include "platform/linux/LinuxDesktop.h"
#include "ui/Accessibility.h"
#include "ui/ExpandedPanel.h"
#include "platform/linux/SessionBus.h"
#include "ui/NotchWindowController.h"
#include "ui/RootView.h"

namespace qs {

AppDelegate::AppDelegate() = default;

// The running panel never gets here: runPanel ends the process with _Exit
// and saves nothing. A delegate that a test builds is torn down in reverse
// order of building, the engine first, so no job result reaches a dead state.
AppDelegate::~AppDelegate() {
  commands_.reset();
  control_.reset();
  engine_.reset();
  notifications_.reset();
  notifier_.reset();
  windowController_.reset();
  hookChannel_.reset();
  state_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
  Settings settings = Settings::load();
  const std::vector<std::string> problems = SettingsCheck::problemsInFile(Paths::settingsPath());
  for (const std::string& p : problems) std::cerr << "quillstone: " << Paths::settingsPath() << ": " << p << "\n";
  Settings::writeTemplateIfMissing();
  desktop_ = std::make_unique<LinuxDesktop>();
  state_ = std::make_unique<AppState>(settings, *desktop_, SoundPlayer::shared());
  hookChannel_ = std::make_unique<HookChannel>();
  std::string error;
  // Without the socket every request comes through the inbox and is typed.
  if (hookChannel_->listen(Paths::answerSocketPath(), error)) state_->setHookChannel(hookChannel_.get());
  else std::cerr << "quillstone: permission requests can only be answered by typing: " << error << "\n";
  windowController_ = std::make_unique<NotchWindowController>(*state_);
  notifier_ = Notifier::desktop();
  notifications_ = std::make_unique<DesktopNotifications>(*state_, *notifier_);
  engine_ = std::make_unique<RefreshEngine>(*state_);
  engine_->start();
  listenForCommands();
  if (!problems.empty()) {
    QString text = QStringLiteral("settings.json: ");
    for (std::size_t i = 0; i < problems.size(); ++i) text += (i ? QStringLiteral("; ") : QString()) + QString::fromStdString(problems[i]);
    if (problems.front().rfind("line ", 0) == 0) text += QStringLiteral(". The defaults are used until it is fixed; the file is kept as it is.");
    windowController_->rootView()->expandedPanel()->showNotice(text);
  }
}

void AppDelegate::listenForCommands() {
  const std::string path = ControlSocket::socketPath(Paths::configDirectory());
  auto socket = ControlSocket::listen(path);
  if (!socket) {
    std::cerr << "quillstone: cannot listen at " << path << "; quillstone --toggle and --open will not reach this panel\n";
    return;
  }
  control_ = std::make_unique<ControlSocket>(std::move(*socket));
  commands_ = std::make_unique<QSocketNotifier>(control_->descriptor(), QSocketNotifier::Read);
  QObject::connect(commands_.get(), &QSocketNotifier::activated, [this] {
    const auto command = control_->accept();
    if (!command || !windowController_) return;
    if (*command == ControlSocket::Command::toggle) windowController_->toggleFromKeyboard();
    else windowController_->openFromKeyboard();
  });
}

namespace {

// What a restart needs again: the arguments it started with and the lock it holds.
std::vector<std::string> gArguments;
std::string gLockPath;
std::unique_ptr<InstanceLock> gLock;

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The panel draws through X11 (XWayland on a Wayland desktop); say so plainly
// when there is none rather than let the toolkit abort.
bool chooseDisplay() {
  if (envSet("QT_QPA_PLATFORM")) {
    if (std::strncmp(std::getenv("QT_QPA_PLATFORM"), "xcb", 3) != 0) return true;
  } else if (envSet("DISPLAY")) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    std::cerr << "quillstone: no display found (DISPLAY is not set); the panel needs X11 or XWayland, "
                 "or run quillstone --dump\n";
    return false;
  }
  if (!PanelWindow::displayReachable()) {
    const char* name = std::getenv("DISPLAY");
    std::cerr << "quillstone: cannot open display " << (name && *name ? name : "(unset)")
              << "; run quillstone --dump for a report without a display\n";
    return false;
  }
  return true;
}

}  // namespace

int runPanel(int argc, char** argv) {
  if (!chooseDisplay()) return 1;

  const std::string config = Paths::configDirectory();
  gLockPath = InstanceLock::lockPath(config);
  auto [outcome, lock] = InstanceLock::acquire(gLockPath);
  if (outcome == InstanceLock::Outcome::heldElsewhere) {
    std::cerr << "quillstone: already running for " << config << "\n";
    return 0;
  }
  gLock = std::move(lock);
  gArguments.assign(argv, argv + argc);

  // Before the toolkit, which uses the session bus itself and would have one launched.
  SessionBus::pinAddress();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quillstone"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quillstone"));
  QApplication::setDesktopFileName(QStringLiteral("quillstone"));
  QApplication::setQuitOnLastWindowClosed(false);
  installQtMainThreadDispatcher();
  Accessibility::install();

  // Lives until the process ends; nothing is saved on the way out.
  static AppDelegate* delegate = new AppDelegate();
  QTimer::singleShot(0, &app, [] { delegate->applicationDidFinishLaunching(); });
  const int status = app.exec();
  std::cout.flush();
  std::_Exit(status);
}

void restartPanel() {
  std::cout.flush();
  std::cerr.flush();
  gLock.reset();
  const std::string reason = Relaunch::exec(gArguments);
  std::cerr << "quillstone: restart failed: " << reason << "\n";
  auto [outcome, lock] = InstanceLock::acquire(gLockPath);
  if (outcome == InstanceLock::Outcome::heldElsewhere) {
    QCoreApplication::quit();
    return;
  }
  gLock = std::move(lock);
}

}  // namespace qs
