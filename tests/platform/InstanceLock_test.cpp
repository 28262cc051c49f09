#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/InstanceLock.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

TEST(InstanceLock, OneHolderPerConfigurationDirectory) {
  test::TempDir dir;
  const std::string a = InstanceLock::lockPath(dir.path(), "/home/u/.config/quillstone");
  const std::string b = InstanceLock::lockPath(dir.path(), "/tmp/other/quillstone");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, InstanceLock::lockPath(dir.path(), "/home/u/.config/quillstone"));

  auto [first, held] = InstanceLock::acquire(a);
  ASSERT_EQ(first, InstanceLock::Outcome::acquired);
  // A second open file description on the same file: what a second process sees.
  EXPECT_EQ(InstanceLock::acquire(a).first, InstanceLock::Outcome::heldElsewhere);
  EXPECT_EQ(InstanceLock::acquire(b).first, InstanceLock::Outcome::acquired);
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  held.reset();
  EXPECT_EQ(InstanceLock::acquire(a).first, InstanceLock::Outcome::acquired);
}

TEST(InstanceLock, RuntimeDirectoryElseConfigurationDirectory) {
  test::TempDir runtime;
  {
    test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    EXPECT_EQ(InstanceLock::lockDirectory("/cfg"), runtime.path());
  }
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{"relative/dir"},
        std::optional<std::string>{runtime / "missing"}}) {
    test::ScopedEnv env("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(InstanceLock::lockDirectory("/cfg"), "/cfg");
  }
}

TEST(InstanceLock, UnopenablePathIsNotAFalseAlarm) {
  EXPECT_EQ(InstanceLock::acquire("/proc/no-such-dir/x.lock").first, InstanceLock::Outcome::unavailable);
}

}  // namespace
}  // namespace qs
