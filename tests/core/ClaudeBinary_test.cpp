#include "core/ClaudeBinary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace qs {
namespace {

using ClaudeBinary::resolve;

class ResolveClaude : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv homeEnv{"HOME", home.path()};
  test::ScopedEnv pathEnv{"PATH", home / "nothing-here"};

  std::string executable(const std::string& relative, mode_t mode = 0755) {
    std::string path = home / relative;
    test::writeFile(path, "#!/bin/sh\nexit 0\n");
    chmod(path.c_str(), mode);
    return path;
  }

  // The candidates without the system-wide ones, which lie outside the test's reach.
  static std::vector<std::string> homeCandidates() {
    std::vector<std::string> out;
    for (const auto& c : ClaudeBinary::candidates())
      if (c.starts_with("~")) out.push_back(c);
    return out;
  }
};

TEST_F(ResolveClaude, CandidateOrder) {
  const std::vector<std::string> expected = {
      "~/.local/bin/claude",      "/opt/homebrew/bin/claude", "/usr/local/bin/claude",
      "~/.claude/local/claude",   "~/.bun/bin/claude",        "~/.npm-global/bin/claude",
      "~/.volta/bin/claude",      "~/.nvm/versions/node/*/bin/claude", "/usr/bin/claude"};
  EXPECT_EQ(ClaudeBinary::candidates(), expected);
}

TEST_F(ResolveClaude, SettingWinsWithTildeExpanded) {
  executable(".local/bin/claude");
  std::string mine = executable("bin/claude");
  Settings s;
  s.claudeBinary = "~/bin/claude";
  EXPECT_EQ(resolve(s), mine);
  s.claudeBinary = mine;
  EXPECT_EQ(resolve(s), mine);
}

TEST_F(ResolveClaude, UnusableSettingFallsThroughToCandidates) {
  std::string local = executable(".local/bin/claude");
  executable("bin/not-exec", 0644);
  mkdir((home / "bin/dir").c_str(), 0755);
  for (std::string setting : {"~/bin/not-exec", "~/bin/missing", "~/bin/dir", "relative/claude"}) {
    Settings s;
    s.claudeBinary = setting;
    EXPECT_EQ(resolve(s), local) << setting;
  }
}

TEST_F(ResolveClaude, HomeCandidatesInOrderAndNewestNvm) {
  Settings s;
  const auto candidates = homeCandidates();
  executable(".nvm/versions/node/v9.11.2/bin/claude");
  std::string v20 = executable(".nvm/versions/node/v20.3.0/bin/claude");
  executable(".nvm/versions/node/v18.19.1/bin/claude");
  executable(".nvm/versions/node/v22.0.0/bin/claude", 0644);  // newest, but not executable
  EXPECT_EQ(resolve(s, candidates), v20);
  std::string volta = executable(".volta/bin/claude");
  EXPECT_EQ(resolve(s, candidates), volta);
  std::string npm = executable(".npm-global/bin/claude");
  EXPECT_EQ(resolve(s, candidates), npm);
  std::string bun = executable(".bun/bin/claude");
  EXPECT_EQ(resolve(s, candidates), bun);
  std::string local = executable(".claude/local/claude");
  EXPECT_EQ(resolve(s, candidates), local);
  // ~/.local/bin comes before everything, the system-wide places included.
  std::string first = executable(".local/bin/claude");
  EXPECT_EQ(resolve(s), first);
}

TEST_F(ResolveClaude, PathDirectoriesLastAbsoluteOnly) {
  Settings s;
  const auto candidates = homeCandidates();
  EXPECT_EQ(resolve(s, candidates), std::nullopt);
  std::string inPath = executable("tools/b/claude");
  executable("tools/a/claude", 0600);
  test::ScopedEnv path("PATH", ":tools/b:" + home / "tools/a" + ":" + home / "tools/b/");
  ASSERT_EQ(chdir(home.path().c_str()), 0);  // so a relative entry would find tools/b
  EXPECT_EQ(resolve(s, candidates), inPath);
  // Home candidates still come first.
  std::string local = executable(".local/bin/claude");
  EXPECT_EQ(resolve(s, candidates), local);
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(ResolveClaude, SymlinkKeptAsFound) {
  std::string real = executable("real/claude-2.0");
  mkdir((home / ".local").c_str(), 0755);
  mkdir((home / ".local/bin").c_str(), 0755);
  ASSERT_EQ(symlink(real.c_str(), (home / ".local/bin/claude").c_str()), 0);
  EXPECT_EQ(resolve(Settings()), home / ".local/bin/claude");
}


}  // namespace
}  // namespace qs
