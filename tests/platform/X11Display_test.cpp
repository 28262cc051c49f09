#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "platform/linux/X11Display.h"
#include "support/TestSupport.h"
#include "support/display/XServer.h"

namespace qs {
namespace {

// The server may drop our connection at any moment (a user's xkill, an
// XWayland that goes away); the terminal action in progress fails, and the
// panel must go on running.
TEST(X11DisplayTest, ConnectionDroppedByTheServerFailsTheActionNotTheProgram) {
  test::XServer server(false);
  if (!server.ok()) GTEST_SKIP() << "needs Xvfb";
  test::ScopedEnv display("DISPLAY", server.display());

  // In a child process: without the guard, Xlib ends the whole process.
  EXPECT_EXIT(
      {
        auto ours = X11Display::open();
        if (!ours) _exit(3);
        Display* killer = XOpenDisplay(server.display().c_str());
        if (!killer) _exit(3);
        // A resource of our connection, so that the server knows whom to disconnect.
        ::Window mine = XCreateSimpleWindow(ours->raw(), DefaultRootWindow(ours->raw()), 0, 0, 1, 1, 0, 0, 0);
        ours->sync();
        XKillClient(killer, mine);
        XSync(killer, False);
        XCloseDisplay(killer);

        bool failedQuietly = ours->clientWindows().empty() && !ours->activeWindow() && !ours->title(mine) &&
                             !ours->hasInputFocus(mine) && !ours->typeDigit(1);
        ours->activate(mine);
        ours.reset();
        _exit(failedQuietly ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qs
