#include "ui/AppDelegate.h"

#include <QApplication>
#include <QTimer>

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/AppState.h"
#include "app/Launch.h"
#include "app/QtMainThread.h"
#include "app/RefreshEngine.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "platform/InstanceLock.h"
#include "platform/SoundPlayer.h"
#include "platform/linux/LinuxDesktop.h"
#include "ui/NotchWindowController.h"

namespace qs {

AppDelegate::AppDelegate() = default;

// Torn down in reverse order of building: the engine first, the state last.
AppDelegate::~AppDelegate() {
  engine_.reset();
  windowController_.reset();
  state_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
  Settings settings = Settings::load();
  Settings::writeTemplateIfMissing();
  desktop_ = std::make_unique<LinuxDesktop>();
  state_ = std::make_unique<AppState>(settings, *desktop_, SoundPlayer::shared());
  windowController_ = std::make_unique<NotchWindowController>(*state_);
  engine_ = std::make_unique<RefreshEngine>(*state_);
  engine_->start();
}

namespace {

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
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    const char* name = std::getenv("DISPLAY");
    std::cerr << "quillstone: cannot open display " << (name && *name ? name : "(unset)")
              << "; run quillstone --dump for a report without a display\n";
    return false;
  }
  XCloseDisplay(d);
  return true;
}

}  // namespace

int runPanel(int argc, char** argv) {
  if (!chooseDisplay()) return 1;

  const std::string config = Paths::configDirectory();
  auto [outcome, lock] = InstanceLock::acquire(InstanceLock::lockPath(config));
  if (outcome == InstanceLock::Outcome::heldElsewhere) {
    std::cerr << "quillstone: already running for " << config << "\n";
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quillstone"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quillstone"));
  QApplication::setDesktopFileName(QStringLiteral("quillstone"));
  QApplication::setQuitOnLastWindowClosed(false);
  installQtMainThreadDispatcher();

  // Lives until the process ends; nothing is saved on the way out.
  static AppDelegate* delegate = new AppDelegate();
  QTimer::singleShot(0, &app, [] { delegate->applicationDidFinishLaunching(); });
  const int status = app.exec();
  std::cout.flush();
  std::_Exit(status);
}

}  // namespace qs
