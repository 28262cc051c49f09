#include "platform/ControlSocket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "support/TestSupport.h"

namespace qs {
namespace {

using Command = ControlSocket::Command;

struct Control : ::testing::Test {
  test::TempDir dir;
  std::string path = ControlSocket::socketPath(dir.path());
};

TEST_F(Control, EachCommandArrivesAndIsAnswered) {
  auto server = ControlSocket::listen(path);
  ASSERT_TRUE(server);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (Command c : {Command::toggle, Command::open}) {
    auto client = std::async(std::launch::async, [&] { return ControlSocket::send(path, c); });
    std::optional<Command> got;
    while (!got && client.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) got = server->accept();
    EXPECT_EQ(got, c);
    EXPECT_EQ(client.get(), std::nullopt);
  }
}

TEST_F(Control, NoPanelNoSocketAndStaleSockets) {
  EXPECT_NE(ControlSocket::send(path, Command::toggle)->find("no panel is running"), std::string::npos);
  { auto first = ControlSocket::listen(path); ASSERT_TRUE(first); }
  EXPECT_FALSE(test::exists(path)) << "the socket goes with its panel";
  // A panel that was killed leaves its socket behind: the next one takes the place.
  auto killed = ControlSocket::listen(path);
  ASSERT_TRUE(killed);
  auto next = ControlSocket::listen(path);
  ASSERT_TRUE(next);
  auto client = std::async(std::launch::async, [&] { return ControlSocket::send(path, Command::open); });
  std::optional<Command> got;
  while (!got && client.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) got = next->accept();
  EXPECT_EQ(got, Command::open);
}

TEST_F(Control, AFileInItsPlaceOrATooLongPathIsNotTaken) {
  test::writeFile(path, "mine");
  EXPECT_FALSE(ControlSocket::listen(path));
  EXPECT_EQ(test::readFile(path), "mine");
  const std::string deep = dir.path() + "/" + std::string(120, 'd');
  EXPECT_FALSE(ControlSocket::listen(deep));
  EXPECT_NE(ControlSocket::send(deep, Command::open)->find("too long"), std::string::npos);
}

// Only the owner's own processes are answered, even when the socket's mode lets others in.
TEST_F(Control, AnotherUserIsNotAnswered) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto server = ControlSocket::listen(path);
  ASSERT_TRUE(server);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    const auto error = ControlSocket::send(path, Command::toggle, 1000);
    ::_exit(!error ? 0 : *error == "the panel did not answer" ? 1 : 2);
  }
  std::optional<Command> got;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0)
    if (!got) got = server->accept();
  EXPECT_EQ(got, std::nullopt);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user reached the socket and got no answer";
}

}  // namespace
}  // namespace qs
