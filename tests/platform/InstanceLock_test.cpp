#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/InstanceLock.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

TEST(InstanceLock, OneHolderPerConfigurationDirectory) {
  test::TempDir dir;
  const std::string a = InstanceLock::lockPath(dir / "u/.config/quillstone");
  const std::string b = InstanceLock::lockPath(dir / "other/quillstone");
  EXPECT_NE(a, b);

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

// Launches that differ in their environment still meet at the same lock: the
// runtime directory plays no part, and another spelling of the configuration
// directory (a doubled or trailing slash, a symlink) is the same directory.
TEST(InstanceLock, EveryLaunchOfAConfigurationFindsTheSameLock) {
  test::TempDir dir, runtime;
  const std::string config = dir / "home/.config/quillstone";
  std::filesystem::create_directories(config);
  std::filesystem::create_directory_symlink(dir / "home/.config", dir / "linked");

  std::optional<std::pair<InstanceLock::Outcome, std::unique_ptr<InstanceLock>>> first;
  {
    test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    first.emplace(InstanceLock::acquire(InstanceLock::lockPath(config)));
  }
  ASSERT_EQ(first->first, InstanceLock::Outcome::acquired);

  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{runtime.path()},
        std::optional<std::string>{"relative/dir"}}) {
    test::ScopedEnv env("XDG_RUNTIME_DIR", value);
    for (const std::string& spelling : {config, dir / "home/.config//quillstone", dir / "linked/quillstone"})
      EXPECT_EQ(InstanceLock::acquire(InstanceLock::lockPath(spelling)).first, InstanceLock::Outcome::heldElsewhere)
          << spelling << " with XDG_RUNTIME_DIR=" << value.value_or("(unset)");
  }
}

TEST(InstanceLock, UnopenablePathIsNotAFalseAlarm) {
  EXPECT_EQ(InstanceLock::acquire("/proc/no-such-dir/x.lock").first, InstanceLock::Outcome::unavailable);
}

}  // namespace
}  // namespace qs
