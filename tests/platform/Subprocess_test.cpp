#include "platform/linux/Subprocess.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

// The terminal actions run their tmux commands on the main thread: a command
// that hangs must be ended at its time limit however it behaves, also after
// it closed its output (a wedged client, a program that detaches its streams).
TEST(SubprocessCapture, ChildStillRunningAtTheLimitIsKilledEvenAfterClosingItsOutput) {
  auto quiet = Subprocess::capture({"sh", "-c", "printf early; exec >&-; exec sleep 20"}, 0.5);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->out, "early");
  EXPECT_EQ(quiet->status, -1);  // killed, not the exit 0 it would reach after 20 s

  auto chatty = Subprocess::capture({"sh", "-c", "printf done; exit 3"}, 5);
  ASSERT_TRUE(chatty);
  EXPECT_EQ(chatty->out, "done");
  EXPECT_EQ(chatty->status, 3);
}

}  // namespace
}  // namespace qs
