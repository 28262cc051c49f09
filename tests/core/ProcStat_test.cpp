#include "core/ProcStat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace qs {
namespace {

// Fields 3..22 after the name: state, ppid, then 17 numbers, then the start time.
std::string statLine(const std::string& name, const std::string& state, const std::string& ppid,
                     const std::string& start) {
  return "123 (" + name + ") " + state + " " + ppid + " 123 123 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 " + start +
         " 9 9 18446744073709551615\n";
}

TEST(ProcStat, ParsesTheFieldsThatIdentifyAProcess) {
  struct Case {
    const char* what;
    std::string line;
    std::optional<std::string> comm;
    std::int32_t ppid = 0;
    std::uint64_t start = 0;
  } cases[] = {
      {"plain", statLine("claude", "S", "77", "991122"), "claude", 77, 991122},
      {"a name with spaces and parentheses ends at the last one", statLine("a) (b c)", "R", "1", "5"), "a) (b c)", 1,
       5},
      {"an empty name", statLine("", "S", "2", "0"), "", 2, 0},
      {"a start time beyond 32 bits", statLine("x", "S", "3", "18446744073709551615"), "x", 3,
       18446744073709551615ull},
      {"no start time", "123 (claude) S 77 123 123 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0\n", std::nullopt},
      {"a start time that is not a number", statLine("claude", "S", "77", "12x"), std::nullopt},
      {"a ppid that is not a number", statLine("claude", "S", "-", "12"), std::nullopt},
      {"a state of two letters", statLine("claude", "SS", "7", "12"), std::nullopt},
      {"no closing parenthesis", "123 (claude S 77 1 1 0 -1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto stat = ProcStat::parse(c.line);
    ASSERT_EQ(stat.has_value(), c.comm.has_value()) << c.what;
    if (!stat) continue;
    EXPECT_EQ(stat->comm, *c.comm) << c.what;
    EXPECT_EQ(stat->ppid, c.ppid) << c.what;
    EXPECT_EQ(stat->startTime, c.start) << c.what;
  }
}

TEST(ProcStat, ReadsALiveProcessAndNothingOnceItIsGone) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A name that a naive parser would cut at its first ")".
    prctl(PR_SET_NAME, "x) S 1 (y");
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);

  auto stat = ProcStat::read(child);
  auto again = ProcStat::read(child);
  auto self = ProcStat::read(getpid());
  kill(child, SIGKILL);
  // A zombie is no longer the process a record was made for.
  ASSERT_TRUE(test::waitFor([&] { return !ProcStat::read(child); }, 5));
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(ProcStat::read(child));

  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->comm, "x) S 1 (y");
  EXPECT_EQ(stat->ppid, getpid());
  EXPECT_EQ(stat->uid, getuid());
  ASSERT_TRUE(again && self);
  EXPECT_EQ(again->startTime, stat->startTime);
  EXPECT_GE(stat->startTime, self->startTime);  // the child started after the test
  EXPECT_FALSE(ProcStat::read(0));
  EXPECT_FALSE(ProcStat::read(-5));
}

}  // namespace
}  // namespace qs
