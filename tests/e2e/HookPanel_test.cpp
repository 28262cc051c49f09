// The running panel answers the real Claude Code CLI through its hook, from a
// desktop notification's buttons, whatever terminal the session runs in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>

#include "support/QtWait.h"
#include "support/TestSupport.h"
#include "support/cli/ClaudeCli.h"
#include "support/cli/MessagesApi.h"
#include "support/dbus/NotificationServer.h"
#include "support/display/XServer.h"

namespace qs {
namespace {

using test::CliSandbox;
using test::MessagesApi;

inline ::testing::Environment* const kQtApp =
    ::testing::AddGlobalTestEnvironment(new test::QtAppEnvironment<QCoreApplication>);

// A command line for a terminal's -e option (GLib's shell-like splitting).
std::string quoted(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& word : argv) {
    if (!out.empty()) out += ' ';
    out += '\'';
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

class RealCliPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    QS_REQUIRE_CLAUDE_CLI();
    for (const char* p : {"Xvfb", "openbox", "dbus-daemon"})
      if (!test::haveProgram(p)) GTEST_SKIP() << "needs " << p;
    x_ = std::make_unique<test::XServer>();
    if (!x_->ok()) GTEST_SKIP() << "no X server";
    bus_ = std::make_unique<test::PrivateBus>();
    ASSERT_TRUE(bus_->ok());
    server_ = std::make_unique<test::NotificationServer>(bus_->address(), QStringList{"actions", "body"});
    ASSERT_TRUE(server_->ok());
    api_ = std::make_unique<MessagesApi>(std::vector<MessagesApi::Step>{
        {"Bash", R"({"command":"touch $CWD/ran.txt","description":"Create a file"})"}});
    box_ = std::make_unique<CliSandbox>(api_->baseUrl());
    ASSERT_EQ(box_->installHooks().status, 0);
    test::writeFile(box_->configHome() + "/quillstone/settings.json",
                    R"({"usageAPIEnabled": false, "soundsEnabled": false, "notifications": "always"})");
    auto env = box_->environment();
    env.insert({{"DISPLAY", x_->display()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"WAYLAND_DISPLAY", ""},
                {"XDG_SESSION_TYPE", "x11"},
                {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                {"QUILLSTONE_ANSWER_SOCKET", ""}});
    panel_ = std::make_unique<test::Child>(std::vector<std::string>{test::quillstoneBinary()}, env);
    ASSERT_TRUE(test::waitFor([&] { return test::exists(box_->runtimeDir() + "/quillstone/answer.sock"); }, 15))
        << "the panel listens";
  }
  void TearDown() override {
    if (x_ && x_->ok()) shot("last");
    panel_.reset();
    terminal_.reset();
    server_.reset();
  }

  // Into $QUILLSTONE_SCREENSHOTS when set, else the test's home (gone with it).
  void shot(const std::string& name) {
    const char* dir = std::getenv("QUILLSTONE_SCREENSHOTS");
    if (box_) x_->screenshot(std::string(dir ? dir : box_->home().c_str()) + "/hook-panel-" + name + ".png");
  }
  // The first notification that offers `action`.
  std::optional<test::NotificationServer::Call> notificationWith(const QString& action) {
    std::optional<test::NotificationServer::Call> found;
    test::waitUntil(
        [&] {
          for (const auto& n : server_->notifies())
            if (n.actions.contains(action)) found = n;
          return found.has_value();
        },
        60000);
    return found;
  }
  std::string transcripts() const {
    std::string all;
    for (const auto& path : box_->transcripts()) all += test::readFile(path);
    return all;
  }

  std::unique_ptr<test::XServer> x_;
  std::unique_ptr<test::PrivateBus> bus_;
  std::unique_ptr<test::NotificationServer> server_;
  std::unique_ptr<MessagesApi> api_;
  std::unique_ptr<CliSandbox> box_;
  std::unique_ptr<test::Child> panel_;
  std::unique_ptr<test::Child> terminal_;
};

TEST_F(RealCliPanel, DenyOnTheNotificationNeverRunsTheCommand) {
  const std::string window = box_->start("make the file");
  auto shown = notificationWith("deny");
  ASSERT_TRUE(shown) << box_->screen(window);
  EXPECT_EQ(shown->body.toStdString(), "Claude needs your permission to use Bash\nBash(touch " + box_->project() + "/ran.txt)");
  // What "always" grants is said on its button; there is no blanket one.
  EXPECT_TRUE(shown->actions.contains("Always allow access to " + QString::fromStdString(box_->project())))
      << shown->actions.join("|").toStdString();
  server_->invoke(shown->id, "deny");
  EXPECT_TRUE(test::waitUntil([&] { return box_->screen(window).find("Denied by PermissionRequest hook") != std::string::npos; },
                              15000))
      << box_->screen(window);
  EXPECT_TRUE(test::waitUntil([&] { return transcripts().find("Denied from Quillstone") != std::string::npos; }, 5000));
  EXPECT_FALSE(test::exists(box_->project() + "/ran.txt"));
  EXPECT_TRUE(test::waitUntil([&] { return server_->closes().size() == 1; }, 5000)) << "the notification is withdrawn";
}

// In a background tab no keystroke could reach the session; the hook answers it all the same.
TEST_F(RealCliPanel, AllowReachesASessionInABackgroundTab) {
  if (!test::haveProgram("xfce4-terminal")) GTEST_SKIP() << "needs xfce4-terminal";
  terminal_ = std::make_unique<test::Child>(
      std::vector<std::string>{"xfce4-terminal", "--disable-server", "--working-directory=" + box_->project(),
                               "--title=claude", "-e", quoted(box_->command("make the file")), "--tab",
                               "--working-directory=" + box_->project(), "--title=other", "-e", "sleep 600"},
      std::map<std::string, std::string>{{"DISPLAY", x_->display()}, {"HOME", box_->home()},
                                         {"XDG_CONFIG_HOME", box_->configHome()},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus_->address()}});
  auto shown = notificationWith("allow");
  ASSERT_TRUE(shown) << "no request from the background tab";
  server_->invoke(shown->id, "allow");
  EXPECT_TRUE(test::waitFor([&] { return test::exists(box_->project() + "/ran.txt"); }, 15));
  EXPECT_TRUE(test::waitUntil([&] { return transcripts().find("All done.") != std::string::npos; }, 15000));
  shot("background-tab");
}

}  // namespace
}  // namespace qs
