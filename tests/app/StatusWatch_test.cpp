#include "app/StatusWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/AppState.h"
#include "platform/SoundPlayer.h"

namespace qs {
namespace {

// A real pipe: the watch writes into one end, the test reads the other.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) read = fds[0], write = fds[1];
  }
  ~Pipe() {
    closeRead();
    if (write >= 0) close(write);
  }
  void closeRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  std::string drain() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(read, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

struct Watch : ::testing::Test {
  test::FakeDesktop desktop;
  SoundPlayer sounds{currentInstant, [](const std::string&, float) {}};
  AppState state{Settings(), desktop, sounds};
  Pipe pipe;
  int closedCalls = 0;
  // The line is the number of sessions and the five-hour tokens.
  StatusWatch watch{state,
                    [](const AppState& s) {
                      return std::to_string(s.sessions().size()) + " " +
                             std::to_string(static_cast<long>(s.usage().fiveHour.weightedTokens));
                    },
                    pipe.write, [this] { ++closedCalls; }};

  void sessions(std::size_t n) {
    std::vector<SessionInfo> list(n);
    for (std::size_t i = 0; i < n; ++i) list[i].id = std::to_string(i);
    state.setSessions(std::move(list));
  }
  void usage(double tokens) {
    UsageSnapshot u;
    u.fiveHour.weightedTokens = tokens;
    state.setUsage(u);
  }
};

TEST_F(Watch, WaitsForSessionsAndUsageThenPrintsEachChangeAtMostOnceASecond) {
  sessions(1);
  test::spin(50);
  EXPECT_EQ(pipe.drain(), "") << "no usage yet";
  usage(10);
  EXPECT_EQ(pipe.drain(), "1 10\n");

  // Three changes within the second come out as one line, the last state, a second after the first.
  QElapsedTimer clock;
  clock.start();
  sessions(2);
  usage(20);
  sessions(3);
  std::string out;
  ASSERT_TRUE(test::waitUntil([&] { return !(out += pipe.drain()).empty(); }, 3000));
  EXPECT_GE(clock.elapsed(), 900);
  EXPECT_EQ(out, "3 20\n");

  // The same line again is not printed, even after the second has passed.
  test::spin(1100);
  sessions(3);
  usage(20);
  test::spin(200);
  EXPECT_EQ(pipe.drain(), "");
  EXPECT_EQ(closedCalls, 0);
}

TEST_F(Watch, ReaderGoneEndsTheWatchOnceWithoutAWrite) {
  signal(SIGPIPE, SIG_IGN);
  sessions(1);
  usage(1);
  EXPECT_EQ(pipe.drain(), "1 1\n");
  pipe.closeRead();
  // Noticed by polling the descriptor, with nothing to write.
  ASSERT_TRUE(test::waitUntil([&] { return closedCalls == 1; }, 3000));
  test::spin(1100);
  sessions(5);
  test::spin(1200);
  EXPECT_EQ(closedCalls, 1);
}

}  // namespace
}  // namespace qs
