#include "core/LoginItem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace qs {
namespace {

namespace fs = std::filesystem;

struct ExecCase {
  const char* argument;
  const char* expected;
};

class ExecArgument : public ::testing::TestWithParam<ExecCase> {};

// What the Exec line holds, as a desktop's key-file reader sees it before it
// undoes its own backslash escapes.
TEST_P(ExecArgument, IsQuotedForTheExecKey) {
  EXPECT_EQ(LoginItem::execArgument(GetParam().argument), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecArgument,
    ::testing::Values(ExecCase{"/usr/bin/quillstone", "/usr/bin/quillstone"},
                      ExecCase{"/opt/my apps/quillstone", "\"/opt/my apps/quillstone\""},
                      ExecCase{"/home/u/100%/quillstone", "/home/u/100%%/quillstone"},
                      ExecCase{"/home/u/$HOME/q", "\"/home/u/\\\\$HOME/q\""},
                      ExecCase{"/a\"b/q", "\"/a\\\\\"b/q\""},
                      ExecCase{"/a\\b/q", "\"/a\\\\\\\\b/q\""},
                      ExecCase{"/a`id`/q", "\"/a\\\\`id\\\\`/q\""},
                      ExecCase{"/a;b/q", "\"/a;b/q\""}));

TEST(LoginItemText, OnlyAnAbsolutePathWithoutControlCharacters) {
  EXPECT_FALSE(LoginItem::entryText(""));
  EXPECT_FALSE(LoginItem::entryText("quillstone"));
  EXPECT_FALSE(LoginItem::entryText("/a\nExec=/bin/sh"));
  EXPECT_FALSE(LoginItem::entryText("/a\tb"));
  const auto text = LoginItem::entryText("/usr/bin/quillstone");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text->find("\nExec=/usr/bin/quillstone\n"), std::string::npos);
  EXPECT_NE(text->find("\nType=Application\n"), std::string::npos);
}

class LoginItemFiles : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv homeEnv{"HOME", home.path()};
  test::ScopedEnv xdgEnv{"XDG_CONFIG_HOME", std::nullopt};
  std::string entry = home / "config/autostart/quillstone.desktop";
};

TEST_F(LoginItemFiles, PathFollowsXdgConfigHomeWhenAbsolute) {
  EXPECT_EQ(LoginItem::entryPath(), home / ".config/autostart/quillstone.desktop");
  {
    test::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(LoginItem::entryPath(), home / ".config/autostart/quillstone.desktop");
  }
  test::ScopedEnv absolute("XDG_CONFIG_HOME", home / "config");
  EXPECT_EQ(LoginItem::entryPath(), entry);
}

struct StateCase {
  const char* name;
  const char* content;  // nullptr: no file
  bool enabled;
};

TEST_F(LoginItemFiles, StateIsReadFromTheEntry) {
  const StateCase cases[] = {
      {"missing", nullptr, false},
      {"plain entry", "[Desktop Entry]\nType=Application\nExec=quillstone\n", true},
      {"hidden", "[Desktop Entry]\nExec=quillstone\nHidden=true\n", false},
      {"hidden with spaces and CRLF", "[Desktop Entry]\r\nHidden = true\r\n", false},
      {"hidden false", "[Desktop Entry]\nHidden=false\n", true},
      {"hidden in another group", "[Desktop Entry]\nExec=q\n[Desktop Action x]\nHidden=true\n", true},
      {"a longer key", "[Desktop Entry]\nHiddenish=true\n", true},
  };
  for (const StateCase& c : cases) {
    fs::remove_all(home / "config");
    if (c.content) test::writeFile(entry, c.content);
    EXPECT_EQ(LoginItem::isEnabled(entry), c.enabled) << c.name;
  }
  fs::remove_all(home / "config");
  fs::create_directories(entry);
  EXPECT_FALSE(LoginItem::isEnabled(entry)) << "a directory at the path";
}

TEST_F(LoginItemFiles, EnablingWritesAReadableEntryAndDisablingRemovesIt) {
  EXPECT_EQ(LoginItem::setEnabled(entry, true, "/opt/quill stone/quillstone"), std::nullopt);
  EXPECT_TRUE(LoginItem::isEnabled(entry));
  EXPECT_NE(test::readFile(entry).find("\nExec=\"/opt/quill stone/quillstone\"\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "config/autostart"), fs::directory_iterator()), 1)
      << "no temporary file is left behind";

  // A hidden entry a desktop left behind is replaced by an enabled one.
  test::writeFile(entry, "[Desktop Entry]\nHidden=true\n");
  EXPECT_EQ(LoginItem::setEnabled(entry, true, "/usr/bin/quillstone"), std::nullopt);
  EXPECT_TRUE(LoginItem::isEnabled(entry));

  EXPECT_EQ(LoginItem::setEnabled(entry, false, "/usr/bin/quillstone"), std::nullopt);
  EXPECT_FALSE(test::exists(entry));
  EXPECT_EQ(LoginItem::setEnabled(entry, false, "/usr/bin/quillstone"), std::nullopt) << "already off";
}

TEST_F(LoginItemFiles, FailuresAreReportedAndChangeNothing) {
  test::writeFile(home / "config/autostart", "a file where the directory belongs");
  const auto blocked = LoginItem::setEnabled(entry, true, "/usr/bin/quillstone");
  ASSERT_TRUE(blocked);
  EXPECT_NE(blocked->find("cannot write"), std::string::npos) << *blocked;
  EXPECT_EQ(test::readFile(home / "config/autostart"), "a file where the directory belongs");

  fs::remove(home / "config/autostart");
  const auto relative = LoginItem::setEnabled(entry, true, "build/quillstone");
  ASSERT_TRUE(relative);
  EXPECT_FALSE(test::exists(entry));
}

}  // namespace
}  // namespace qs
