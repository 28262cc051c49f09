// The panel's end of the answer socket, with clients played by the test:
// whatever a client sends, the channel hands on a valid request or nothing.
#include "app/HookChannel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <thread>

#include "AppTestSupport.h"
#include "core/AnswerProtocol.h"
#include "platform/LocalSocket.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

const std::string kEvent =
    R"({"hook_event_name":"PermissionRequest","session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"}})";

class HookChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(channel.listen(path, error)) << error;
    channel.setHandlers([this](const std::string& id, const HookRequest& r, std::int32_t pid) {
      arrived.push_back(id);
      pids.push_back(pid);
      sessions.push_back(r.sessionId);
    },
                        [this](const std::string& id) { closed.push_back(id); });
  }
  // A client that sends `bytes`; the descriptor, kept open.
  int client(const std::string& bytes) {
    int fd = LocalSocket::connect(path);
    EXPECT_GE(fd, 0);
    // A flood may fill the socket before the channel reads (nothing runs its
    // loop meanwhile) or be cut off by it: what counts is what comes back.
    if (!bytes.empty()) LocalSocket::writeAll(fd, bytes, 200);
    fds.push_back(fd);
    return fd;
  }
  // What the channel sent the client until it closed (or `ms` passed).
  std::string readUntilClosed(int fd, int ms = 3000) {
    std::string buffer;
    test::waitUntil([&] { return !LocalSocket::readAvailable(fd, buffer, 1 << 20); }, ms);
    return buffer;
  }
  void TearDown() override {
    for (int fd : fds) close(fd);
  }

  test::TempDir tmp;
  std::string path = tmp / "run/answer.sock";
  HookChannel channel;
  std::vector<std::string> arrived, closed, sessions;
  std::vector<std::int32_t> pids;
  std::vector<int> fds;
};

TEST_F(HookChannelTest, ARequestIsTakenDecidedOnceAndGone) {
  int fd = client(*AnswerProtocol::requestLine(kEvent, 4242));
  ASSERT_TRUE(test::waitUntil([&] { return arrived.size() == 1; }));
  EXPECT_EQ(sessions[0], "s1");
  EXPECT_EQ(pids[0], 4242);
  EXPECT_TRUE(channel.waiting(arrived[0]));
  EXPECT_TRUE(channel.decide(arrived[0], R"({"behavior":"deny","message":"no"})"));
  EXPECT_EQ(readUntilClosed(fd), AnswerProtocol::ackLine() + AnswerProtocol::decisionLine(R"({"behavior":"deny","message":"no"})"));
  EXPECT_EQ(closed, arrived);
  // A decision for a request that is gone, or was never there, goes nowhere.
  EXPECT_FALSE(channel.decide(arrived[0], R"({"behavior":"allow"})"));
  EXPECT_FALSE(channel.decide("hook-999", R"({"behavior":"allow"})"));
}

TEST_F(HookChannelTest, WithdrawnOrLeftTheRequestGoes) {
  int first = client(*AnswerProtocol::requestLine(kEvent, 1));
  int second = client(*AnswerProtocol::requestLine(kEvent, 2));
  ASSERT_TRUE(test::waitUntil([&] { return arrived.size() == 2; }));
  channel.withdraw(arrived[0]);
  EXPECT_EQ(readUntilClosed(first), AnswerProtocol::ackLine() + AnswerProtocol::withdrawLine());
  close(second);
  fds.pop_back();
  ASSERT_TRUE(test::waitUntil([&] { return closed.size() == 2; }));
  EXPECT_FALSE(channel.waiting(arrived[1]));
}

// Garbage, a line that never ends, one that is too long, a request that is no
// permission request: the connection is closed and nothing arrives.
TEST_F(HookChannelTest, AnythingButARequestIsClosedUnheard) {
  std::vector<int> clients = {
      client("hello\n"),
      client(R"({"type":"request","pid":1,"event":{"hook_event_name":"Notification","session_id":"s"}})" "\n"),
      client(std::string(AnswerProtocol::kMaxLineBytes + 10, 'x')),
      client(R"({"type":"request")"),  // and then nothing, ever
  };
  for (int fd : clients) EXPECT_EQ(readUntilClosed(fd, 4000), "") << fd;
  EXPECT_TRUE(arrived.empty());
}

// A line past the limit ends the connection as soon as the limit is passed,
// not at the deadline.
TEST_F(HookChannelTest, ALineTooLongIsCutOffAtTheLimit) {
  int fd = client("");
  std::thread flood([fd] { LocalSocket::writeAll(fd, std::string(AnswerProtocol::kMaxLineBytes + 4096, 'x'), 5000); });
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(readUntilClosed(fd, 4000), "");
  EXPECT_LT(timer.elapsed(), 1500);
  flood.join();
  EXPECT_TRUE(arrived.empty());
}

}  // namespace
}  // namespace qs
