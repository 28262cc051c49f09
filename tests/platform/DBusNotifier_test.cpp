#include "platform/linux/DBusNotifier.h"
#include "platform/linux/SessionBus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "support/QtWait.h"
#include "support/TestSupport.h"
#include "support/dbus/NotificationServer.h"

namespace qs {
namespace {

inline ::testing::Environment* const kQtApp =
    ::testing::AddGlobalTestEnvironment(new test::QtAppEnvironment<QCoreApplication>);

using test::waitUntil;

class DBusNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(bus.ok());
  }
  std::unique_ptr<DBusNotifier> readyNotifier() {
    auto n = std::make_unique<DBusNotifier>();
    EXPECT_TRUE(n->connected());
    EXPECT_TRUE(waitUntil([&] { return n->ready(); }));
    return n;
  }

  test::TempDir runtime;
  test::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path()};
  test::PrivateBus bus;
  test::ScopedEnv busEnv{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
};

Notification permission() {
  Notification n;
  n.summary = "Fix <the> build";
  n.body = "Bash(rm -rf build && make) 'now'";
  n.actions = {{"allow", "Allow"}, {"deny", "Deny"}, {"default", "Show"}};
  n.urgency = Notification::Urgency::critical;
  n.category = "x-quillstone.permission";
  n.suppressSound = true;
  n.expireMilliseconds = 90000;
  return n;
}

TEST_F(DBusNotifierTest, SendsWhatTheServerCanShowAndHearsItsSignals) {
  test::NotificationServer server(bus.address(), {"actions", "body-markup", "sound", "persistence"});
  ASSERT_TRUE(server.ok());
  auto notifier = readyNotifier();
  EXPECT_EQ(notifier->capabilities(), (NotifierCapabilities{true, true, true, true}));

  Notifier::Handle handle = 0;
  notifier->show(permission(), 0, [&](Notifier::Handle h) { handle = h; });
  ASSERT_TRUE(waitUntil([&] { return handle != 0; }));
  auto notifies = server.notifies();
  ASSERT_EQ(notifies.size(), 1u);
  const auto& call = notifies[0];
  EXPECT_EQ(call.appName, "Quillstone");
  EXPECT_EQ(call.icon, "quillstone");
  EXPECT_EQ(call.summary, "Fix <the> build");  // the summary is never markup
  EXPECT_EQ(call.body, "Bash(rm -rf build &amp;&amp; make) &apos;now&apos;");
  EXPECT_EQ(call.actions, (QStringList{"allow", "Allow", "deny", "Deny", "default", "Show"}));
  EXPECT_EQ(call.hints.value("urgency").toUInt(), 2u);
  EXPECT_EQ(call.hints.value("category").toString(), "x-quillstone.permission");
  EXPECT_EQ(call.hints.value("desktop-entry").toString(), "quillstone");
  EXPECT_TRUE(call.hints.value("suppress-sound").toBool());
  EXPECT_EQ(call.timeout, 90000);
  EXPECT_EQ(handle, call.id);

  // A replacement keeps the handle.
  Notifier::Handle again = 0;
  notifier->show(permission(), handle, [&](Notifier::Handle h) { again = h; });
  ASSERT_TRUE(waitUntil([&] { return again != 0; }));
  EXPECT_EQ(server.notifies().back().replaces, handle);
  EXPECT_EQ(again, handle);

  std::vector<std::pair<Notifier::Handle, std::string>> actions;
  std::vector<Notifier::Handle> closed;
  notifier->onAction = [&](Notifier::Handle h, const std::string& a) { actions.emplace_back(h, a); };
  notifier->onClosed = [&](Notifier::Handle h) { closed.push_back(h); };
  server.invoke(handle, "deny");
  ASSERT_TRUE(waitUntil([&] { return !actions.empty(); }));
  EXPECT_EQ(actions, (std::vector<std::pair<Notifier::Handle, std::string>>{{handle, "deny"}}));

  notifier->close(handle);
  ASSERT_TRUE(waitUntil([&] { return !closed.empty(); }));
  EXPECT_EQ(server.closes(), std::vector<uint>{handle});
  EXPECT_EQ(closed, std::vector<Notifier::Handle>{handle});
}

// The bus restarts, and the notification server comes back only later: the
// notifier finds the new bus by itself, asks the server once it is there,
// and notifications show again.
TEST_F(DBusNotifierTest, ABusThatRestartsIsFoundAgain) {
  auto server = std::make_unique<test::NotificationServer>(bus.address(), QStringList{"actions"});
  ASSERT_TRUE(server->ok());
  auto notifier = readyNotifier();
  server.reset();
  bus.restart();
  ASSERT_TRUE(bus.ok());
  ASSERT_TRUE(waitUntil([&] { return notifier->connected(); }, 10000)) << "the new bus is not found";
  test::spin(300);
  EXPECT_FALSE(notifier->ready()) << "no server yet";
  server = std::make_unique<test::NotificationServer>(bus.address(), QStringList{"actions"});
  ASSERT_TRUE(server->ok());
  ASSERT_TRUE(waitUntil([&] { return notifier->ready(); }, 10000));
  EXPECT_TRUE(notifier->capabilities().actions);
  Notifier::Handle handle = 0;
  notifier->show(permission(), 0, [&](Notifier::Handle h) { handle = h; });
  ASSERT_TRUE(waitUntil([&] { return handle != 0; }));
  EXPECT_EQ(server->notifies().size(), 1u);

  // Restart after restart, nothing is left open of the connections given up.
  auto descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  const auto before = descriptors();
  for (int round = 0; round < 3; ++round) {
    server.reset();
    bus.restart();
    ASSERT_TRUE(waitUntil([&] { return !notifier->connected(); }, 5000));
    server = std::make_unique<test::NotificationServer>(bus.address(), QStringList{"actions"});
    ASSERT_TRUE(waitUntil([&] { return notifier->connected() && notifier->ready(); }, 10000)) << round;
  }
  EXPECT_EQ(descriptors(), before);
}

TEST_F(DBusNotifierTest, AServerWithoutActionsMarkupOrSoundGetsNone) {
  test::NotificationServer server(bus.address(), {});
  ASSERT_TRUE(server.ok());
  auto notifier = readyNotifier();
  Notifier::Handle handle = 0;
  notifier->show(permission(), 0, [&](Notifier::Handle h) { handle = h; });
  ASSERT_TRUE(waitUntil([&] { return handle != 0; }));
  const auto call = server.notifies().at(0);
  EXPECT_TRUE(call.actions.isEmpty());
  EXPECT_EQ(call.body, "Bash(rm -rf build && make) 'now'");
  EXPECT_FALSE(call.hints.contains("suppress-sound"));
}

TEST(DBusNotifierWithoutBus, ShowsNothingAndSaysNothing) {
  struct Case {
    const char* name;
    bool bus;
  };
  for (const Case& c : {Case{"no bus at all", false}, Case{"a bus without a notification server", true}}) {
    SCOPED_TRACE(c.name);
    if (c.bus && !test::haveProgram("dbus-daemon")) continue;
    test::TempDir runtime;
    test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
    std::unique_ptr<test::PrivateBus> bus;
    if (c.bus) bus = std::make_unique<test::PrivateBus>();
    test::ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS",
                          bus ? std::optional<std::string>(bus->address()) : std::nullopt);
    EXPECT_EQ(DBusNotifier::sessionBusAddress().has_value(), c.bus);

    testing::internal::CaptureStderr();
    DBusNotifier notifier;
    EXPECT_EQ(notifier.connected(), c.bus);
    test::spin(300);
    EXPECT_FALSE(notifier.ready());
    int answers = 0;
    Notifier::Handle handle = 99;
    notifier.show(permission(), 0, [&](Notifier::Handle h) {
      ++answers;
      handle = h;
    });
    notifier.close(5);
    test::spin(100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(handle, 0u);
  }
}

TEST(DBusNotifierAddress, TheUserBusSocketWhenNoAddressIsSet) {
  test::TempDir runtime;
  test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
  test::ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  EXPECT_EQ(DBusNotifier::sessionBusAddress(), std::nullopt);
  test::writeFile(runtime / "bus", "");  // a plain file is no bus
  EXPECT_EQ(DBusNotifier::sessionBusAddress(), std::nullopt);
  std::filesystem::remove(runtime / "bus");
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = runtime / "bus";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(DBusNotifier::sessionBusAddress(), "unix:path=" + path);
  {
    test::ScopedEnv relative("XDG_RUNTIME_DIR", "relative/dir");
    EXPECT_EQ(DBusNotifier::sessionBusAddress(), std::nullopt);
  }
  close(fd);
}

// Pinned before the toolkit starts, so neither it nor dbus-send ever falls
// back to "autolaunch:"; an address the user set stays as it is.
TEST(DBusNotifierAddress, PinningSetsTheRunningBusOrOneThatLaunchesNothing) {
  test::TempDir runtime;
  test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
  struct Case {
    std::optional<std::string> before;
    bool userBus;
    std::string after;
  };
  const std::string userBus = "unix:path=" + runtime / "bus";
  const Case cases[] = {
      {std::nullopt, false, SessionBus::kNoBus},
      {"", false, SessionBus::kNoBus},
      {std::nullopt, true, userBus},
      {"unix:path=/run/other", true, "unix:path=/run/other"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(runtime / "bus");
    int fd = -1;
    if (c.userBus) {
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (runtime / "bus").c_str());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    test::ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", c.before), fatal("DBUS_FATAL_WARNINGS", std::nullopt);
    SessionBus::pinAddress();
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), c.after) << c.before.value_or("unset");
    EXPECT_STREQ(std::getenv("DBUS_FATAL_WARNINGS"), "0");
    // The pinned "no bus" reads as none, and the notifier stays quiet on it.
    EXPECT_EQ(DBusNotifier::sessionBusAddress().has_value(), c.after != SessionBus::kNoBus);
    if (fd >= 0) close(fd);
  }
}

}  // namespace
}  // namespace qs
