#include "platform/linux/RouteCache.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/TestSupport.h"

namespace qs {
namespace {

using Kind = AnswerRoute::Kind;
using Reason = AnswerRoute::Reason;

SessionInfo sessionOf(pid_t pid) {
  SessionInfo s;
  ClaudeProcess p;
  p.pid = pid;
  p.terminalPid = getppid();
  s.process = p;
  return s;
}

TEST(RouteCache, FirstPendingThenTheFoundDecisionWhichIsRenewedInTheBackground) {
  std::atomic<int> finds{0};
  std::atomic<bool> release{false};
  std::atomic<int> kind{static_cast<int>(Kind::kitty)};
  RouteCache cache(
      [&](const SessionInfo&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++finds;
        return AnswerRoute{static_cast<Kind>(kind.load()), Reason::ok};
      },
      0.2);
  const SessionInfo session = sessionOf(getpid());

  // The reader never waits for the finder, however slow it is.
  const double start = test::nowSeconds();
  EXPECT_EQ(cache.decision(session), (AnswerRoute{Kind::none, Reason::pending}));
  EXPECT_EQ(cache.decision(session), (AnswerRoute{Kind::none, Reason::pending}));
  EXPECT_LT(test::nowSeconds() - start, 0.1);
  release = true;
  ASSERT_TRUE(test::waitFor([&] { return cache.decision(session).kind == Kind::kitty; }));
  EXPECT_EQ(finds, 1);

  EXPECT_TRUE(cache.decision(session).settled());

  // Old now: the decision is served, not as settled, while a new one is found.
  kind = static_cast<int>(Kind::tmux);
  release = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  for (int ask = 0; ask < 2; ++ask) {
    const AnswerRoute served = cache.decision(session);
    EXPECT_EQ(served.kind, Kind::kitty);
    EXPECT_FALSE(served.settled());
  }
  release = true;
  ASSERT_TRUE(test::waitFor([&] { return cache.decision(session).kind == Kind::tmux; }));
  EXPECT_TRUE(cache.decision(session).settled());
  EXPECT_EQ(finds, 2);
}

TEST(RouteCache, AnotherProcessOrTerminalIsAnotherEntry) {
  std::atomic<int> finds{0};
  RouteCache cache(
      [&](const SessionInfo& s) {
        ++finds;
        return AnswerRoute{s.process->pid == getpid() ? Kind::screen : Kind::konsole, Reason::ok};
      },
      60);
  SessionInfo mine = sessionOf(getpid());
  SessionInfo parent = sessionOf(getppid());
  cache.decision(mine);
  cache.decision(parent);
  ASSERT_TRUE(test::waitFor([&] { return cache.decision(mine).settled() && cache.decision(parent).settled(); }));
  EXPECT_EQ(cache.decision(mine).kind, Kind::screen);
  EXPECT_EQ(cache.decision(parent).kind, Kind::konsole);
  SessionInfo moved = mine;
  moved.process->tty = "/dev/pts/77";
  EXPECT_EQ(cache.decision(moved).reason, Reason::pending);
  ASSERT_TRUE(test::waitFor([&] { return finds == 3; }));
}

TEST(RouteCache, TasksRunInOrderOnTheWorkerAndQueuedOnesAreDroppedAtTheEnd) {
  std::vector<int> order;
  std::mutex m;
  {
    RouteCache cache([](const SessionInfo&) { return AnswerRoute{}; });
    for (int i = 0; i < 5; ++i)
      cache.run([&, i] {
        std::lock_guard lock(m);
        order.push_back(i);
      });
    ASSERT_TRUE(test::waitFor([&] {
      std::lock_guard lock(m);
      return order.size() == 5;
    }));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace qs
