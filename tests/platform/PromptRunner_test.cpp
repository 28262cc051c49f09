#include "platform/PromptRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "core/ClaudeBinary.h"
#include "support/MainLoop.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

using test::MainLoop;
using test::ScopedEnv;
using test::TempDir;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string currentDirectory() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

class PromptRunnerTest : public ::testing::Test {
 protected:
  PromptRunnerTest() : home_("HOME", temp_.path() + "/home"), out_("QS_STANDIN_OUT", temp_.path() + "/out") {
    mkdir((temp_.path() + "/home").c_str(), 0700);
    mkdir((temp_.path() + "/out").c_str(), 0700);
  }

  // A stand-in for claude: the script body runs with $OUT set to a directory of the test.
  std::string standIn(const std::string& body, const std::string& shell = "/bin/sh") {
    std::string path = temp_ / "bin/claude";
    test::writeFile(path, "#!" + shell + "\nOUT=\"$QS_STANDIN_OUT\"\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }

  Settings settingsFor(const std::string& binary) {
    Settings s;
    s.claudeBinary = binary;
    s.resumePermissionMode = "plan";
    return s;
  }

  SessionInfo session(const std::string& sessionId = "0b7c2a51-9f0e-4c1a-a1d2-3e4f5a6b7c8d") {
    SessionInfo s;
    s.id = temp_ / "t.jsonl";
    s.sessionId = sessionId;
    return s;
  }

  struct Outcome {
    bool called = false;
    int calls = 0;
    std::optional<std::string> error;
  };

  // Sends and runs the main loop until the completion has come.
  Outcome sendAndWait(const std::string& prompt, const SessionInfo& s, const Settings& settings,
                      double timeout = 20) {
    auto outcome = std::make_shared<Outcome>();
    PromptRunner::send(prompt, s, settings, [outcome](std::optional<std::string> error) {
      outcome->called = true;
      ++outcome->calls;
      outcome->error = std::move(error);
    });
    EXPECT_FALSE(outcome->called) << "a started run must answer on the main loop, not at once";
    EXPECT_TRUE(loop_.runUntil([&] { return outcome->called; }, timeout));
    // Give a duplicate completion the chance to show up.
    loop_.runUntil([] { return false; }, 0.05);
    return *outcome;
  }

  std::string out(const std::string& name) { return test::readFile(temp_.path() + "/out/" + name); }

  TempDir temp_;
  ScopedEnv home_;
  ScopedEnv out_;
  MainLoop loop_;
};

TEST_F(PromptRunnerTest, ChildGetsTheArgumentsFolderPathAndNoOtherDescriptors) {
  // bash, not sh: bash redirects in the forked command, so /proc/$$/fd shows
  // the script's own descriptors: 0, 1, 2 and 255 (the script file).
  std::string binary = standIn(
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT/args\"\n"
      "pwd > \"$OUT/cwd\"\n"
      "printf '%s' \"$PATH\" > \"$OUT/path\"\n"
      "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 > \"$OUT/std\"\n"
      "ls /proc/$$/fd > \"$OUT/fds\"\n",
      "/bin/bash");
  std::string folder = temp_ / "Projekt Grün";
  mkdir(folder.c_str(), 0700);
  SessionInfo s = session("abc-123_x.Y");
  s.cwd = folder;
  // Descriptors of ours without close-on-exec must still not reach the child.
  int leak = open("/dev/zero", O_RDONLY);
  ASSERT_GE(leak, 3);
  ASSERT_EQ(dup2(leak, 7), 7);
  ScopedEnv path("PATH", "/usr/bin:/bin:/inherited");

  Outcome o = sendAndWait("-rf: a prompt that begins with a dash", s, settingsFor(binary));
  close(leak);
  close(7);

  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_EQ(lines(out("args")), (std::vector<std::string>{"-p", "--resume", "abc-123_x.Y", "--fork-session",
                                                          "--permission-mode", "plan", "--",
                                                          "-rf: a prompt that begins with a dash"}));
  EXPECT_EQ(out("cwd"), folder + "\n");
  EXPECT_EQ(out("path"), temp_.path() + "/bin:/usr/local/bin:/opt/homebrew/bin:" + temp_.path() +
                             "/home/.local/bin:/usr/bin:/bin:/inherited");
  auto std = lines(out("std"));
  ASSERT_EQ(std.size(), 3u);
  EXPECT_EQ(std[0], "/dev/null");
  // Output and errors share one pipe: the reason for a failure may come on either.
  EXPECT_EQ(std[1].rfind("pipe:", 0), 0u) << std[1];
  EXPECT_EQ(std[2], std[1]);
  EXPECT_EQ(lines(out("fds")), (std::vector<std::string>{"0", "1", "2", "255"}));
}

TEST_F(PromptRunnerTest, MissingFolderRunsInOurDirectoryAndMissingPathEndsInTheDefault) {
  std::string binary = standIn("pwd > \"$OUT/cwd\"\nprintf '%s' \"$PATH\" > \"$OUT/path\"\n");
  SessionInfo s = session();
  s.cwd = temp_ / "gone/away";
  ScopedEnv path("PATH", std::nullopt);

  Outcome o = sendAndWait("hello", s, settingsFor(binary));

  EXPECT_EQ(o.error, std::nullopt);
  EXPECT_EQ(out("cwd"), currentDirectory() + "\n");
  EXPECT_EQ(out("path"), temp_.path() + "/bin:/usr/local/bin:/opt/homebrew/bin:" + temp_.path() +
                             "/home/.local/bin:/usr/bin:/bin");
}

TEST_F(PromptRunnerTest, ExitStatusAndTheOutputGiveTheResult) {
  struct Case {
    const char* body;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"echo 'only a warning' >&2\nexit 0\n", std::nullopt},
      {"exit 2\n", "claude exited with status 2"},
      {"printf ' \\n\\t ' >&2\nexit 7\n", "claude exited with status 7"},
      {"printf '  \\n Error: no conversation found\\n\\n' >&2\nexit 1\n", "Error: no conversation found"},
      {"kill -9 $$\n", "claude exited with status 9"},
      {"echo 'Not logged in \xC2\xB7 Please run /login'\nexit 1\n", "Not logged in \xC2\xB7 Please run /login"},
      {"echo 'A long reply that worked'\nexit 0\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string binary = standIn(c.body);
    Outcome o = sendAndWait("x", session(), settingsFor(binary));
    EXPECT_EQ(o.calls, 1) << c.body;
    EXPECT_EQ(o.error, c.expected) << c.body;
  }
}

TEST_F(PromptRunnerTest, LargeStandardErrorKeepsOnlyItsLast64KiB) {
  // 100,000 bytes: x's, then spaces, then 100 y's. Only the last 65,536 bytes
  // are kept, so the trimmed text is the y's alone; with more kept, the last
  // 200 characters would start with spaces.
  std::string text = std::string(100000 - 65436 - 100, 'x') + std::string(65436, ' ') + std::string(100, 'y');
  test::writeFile(temp_ / "stderr.txt", text);
  std::string binary = standIn("cat \"" + (temp_ / "stderr.txt") + "\" >&2\nexit 1\n");

  Outcome o = sendAndWait("x", session(), settingsFor(binary));

  EXPECT_EQ(o.error, std::string(100, 'y'));
}

TEST_F(PromptRunnerTest, LongErrorIsCutToItsLast200Characters) {
  // Two-byte characters: the cut counts characters, not bytes.
  std::string text;
  for (int i = 0; i < 300; ++i) text += (i < 100 ? "a" : "\xC3\xA9");  // "é"
  test::writeFile(temp_ / "stderr.txt", text + "\n");
  std::string binary = standIn("cat \"" + (temp_ / "stderr.txt") + "\" >&2\nexit 3\n");

  Outcome o = sendAndWait("x", session(), settingsFor(binary));

  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(o.error, expected);
}

TEST_F(PromptRunnerTest, RunEndsWhenTheChildExitsWhileAGrandchildHoldsStandardError) {
  std::string binary = standIn("sleep 60 &\necho $! > \"$OUT/grandchild\"\necho 'failed early' >&2\nexit 4\n");

  Outcome o = sendAndWait("x", session(), settingsFor(binary));

  pid_t grandchild = std::atoi(out("grandchild").c_str());
  // Ended whatever the checks below say: it must not outlive the test.
  struct Ender {
    pid_t pid;
    ~Ender() {
      if (pid > 1) kill(pid, SIGTERM);
    }
  } ender{grandchild};
  EXPECT_EQ(o.error, "failed early");
  ASSERT_GT(grandchild, 1);
  EXPECT_EQ(kill(grandchild, 0), 0) << "the grandchild should still be running";
}

TEST_F(PromptRunnerTest, UnfitSessionIdsAreRefusedAtOnceAndNothingStarts) {
  std::string binary = standIn("touch \"$OUT/started\"\n");
  for (const char* id : {"", "-h", "--help", "a b", "x;rm -rf ~", "../etc", "id\n2", "caf\xC3\xA9"}) {
    std::optional<std::string> error;
    bool called = false;
    PromptRunner::send("x", session(id), settingsFor(binary), [&](std::optional<std::string> e) {
      called = true;
      error = std::move(e);
    });
    EXPECT_TRUE(called) << id;
    ASSERT_TRUE(error.has_value()) << id;
    EXPECT_EQ(error->rfind("cannot resume: ", 0), 0u) << *error;
  }
  EXPECT_EQ(loop_.pending(), 0u);
  EXPECT_FALSE(test::exists(temp_.path() + "/out/started"));
}

TEST_F(PromptRunnerTest, UnstartableExecutableFailsAtOnceWithTheSystemsReason) {
  // Executable bits but no valid program inside: exec fails with ENOEXEC.
  std::string binary = temp_ / "bin/claude";
  test::writeFile(binary, "\x01\x02 not a program");
  chmod(binary.c_str(), 0755);
  std::optional<std::string> error;
  bool called = false;
  PromptRunner::send("x", session(), settingsFor(binary), [&](std::optional<std::string> e) {
    called = true;
    error = std::move(e);
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(error, std::string("failed to launch claude: ") + std::strerror(ENOEXEC));
}

TEST_F(PromptRunnerTest, NoExecutableAnywhereReportsNotFound) {
  for (const char* fixed : {"/opt/homebrew/bin/claude", "/usr/local/bin/claude", "/usr/bin/claude"}) {
    if (access(fixed, X_OK) == 0) GTEST_SKIP() << fixed << " exists on this machine";
  }
  ScopedEnv path("PATH", temp_.path() + "/empty");
  std::string notExecutable = temp_ / "bin/claude";
  test::writeFile(notExecutable, "#!/bin/sh\n");
  chmod(notExecutable.c_str(), 0644);
  std::optional<std::string> error;
  PromptRunner::send("x", session(), settingsFor(notExecutable), [&](std::optional<std::string> e) { error = e; });
  EXPECT_EQ(error, "claude binary not found \u2014 set \"claudeBinary\" in settings.json");
}

TEST_F(PromptRunnerTest, RealClaudeRefusesAnUnknownSession) {
  Settings settings;
  auto real = ClaudeBinary::resolve(settings);
  if (!real) GTEST_SKIP() << "Claude Code is not installed";
  SessionInfo s = session();
  s.cwd = temp_.path();
  // The CLI keeps a claude-UID folder in the temporary directory: the test's.
  test::ScopedEnv tmpdir("TMPDIR", temp_.path());
  Outcome o = sendAndWait("say hello", s, settings, 120);
  ASSERT_TRUE(o.error.has_value());
  EXPECT_FALSE(o.error->empty());
  std::cout << "real claude said: " << *o.error << "\n";
}

}  // namespace
}  // namespace qs
