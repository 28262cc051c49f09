// Which terminal windows may be typed into: real pseudo-terminals made by
// script(1), one or two deep, stand in for terminal windows and their tabs.

#include "platform/linux/WindowTypingGuard.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qs {
namespace {

struct Owner {
  std::unique_ptr<test::Child> child;
  std::string tty;  // the innermost terminal's, as the session's process would report it
};

// `script` owns a new pty and runs the command in it; nested, it makes a second one.
Owner startOwner(const test::TempDir& dir, const std::string& name, int depth) {
  const std::string ttyFile = dir / (name + ".tty");
  std::string inner = "tty > " + ttyFile + "; exec sleep 30";
  for (int i = 1; i < depth; ++i) inner = "script -qfec '" + inner + "' /dev/null";
  Owner o;
  o.child = std::make_unique<test::Child>(std::vector<std::string>{"script", "-qfec", inner, "/dev/null"});
  test::waitFor([&] { return test::readFile(ttyFile).find('\n') != std::string::npos; }, 5);
  o.tty = test::readFile(ttyFile);
  if (!o.tty.empty()) o.tty.pop_back();
  return o;
}

SessionInfo sessionOn(const std::string& tty, bool exact) {
  SessionInfo s;
  ClaudeProcess p;
  p.pid = 4242;
  p.tty = tty;
  s.process = p;
  s.processExact = exact;
  return s;
}

TEST(WindowTypingGuard, OnlyAWindowThatShowsTheSessionAloneOnAnExactMatch) {
  if (!test::haveProgram("script")) GTEST_SKIP() << "needs script(1)";
  test::TempDir dir;
  Owner single = startOwner(dir, "single", 1);
  Owner nested = startOwner(dir, "nested", 2);
  ASSERT_EQ(single.tty.rfind("/dev/pts/", 0), 0u) << single.tty;
  ASSERT_EQ(nested.tty.rfind("/dev/pts/", 0), 0u) << nested.tty;

  EXPECT_EQ(WindowTypingGuard::descendantTtys(single.child->pid()), std::set<std::string>{single.tty});
  EXPECT_EQ(WindowTypingGuard::descendantTtys(nested.child->pid()).size(), 2u);

  struct Case {
    const char* what;
    const Owner& owner;
    std::string tty;
    bool exact;
    bool allowed;
  };
  const Case cases[] = {
      {"its own single tty", single, single.tty, true, true},
      {"a guessed process match", single, single.tty, false, false},
      {"another tty than the window's", single, nested.tty, true, false},
      {"a window with a second tty", nested, nested.tty, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowTypingGuard::allows(sessionOn(c.tty, c.exact), c.owner.child->pid()), c.allowed) << c.what;

  SessionInfo noTty = sessionOn(single.tty, true);
  noTty.process->tty.reset();
  EXPECT_FALSE(WindowTypingGuard::allows(noTty, single.child->pid())) << "no tty known";
  EXPECT_FALSE(WindowTypingGuard::allows(sessionOn(single.tty, true), 1)) << "init owns no window";

  // Below a process without terminals there is nothing.
  test::Child plain({"sleep", "30"});
  EXPECT_TRUE(WindowTypingGuard::descendantTtys(plain.pid()).empty());
}

}  // namespace
}  // namespace qs
