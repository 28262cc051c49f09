#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace qs::test {

// The Claude Code CLI the tests run: $QUILLSTONE_TEST_CLAUDE when set, else the
// version pinned by the test set-up (.test-cli in the source tree); none when
// neither is there.
std::optional<std::string> claudeCli();

// A home for the real CLI: a temporary HOME, configuration, runtime and
// project directories, a ~/.claude.json that has finished onboarding, trusts
// the projects and takes the stand-in API's key, and Quillstone's hooks
// installed by the real `quillstone-hook install`. Sessions run in a tmux
// server of its own (its socket inside the home), each in a window of its
// own, with nothing of the caller's environment but what is set here.
// Everything is removed, and the tmux server ended, on destruction.
class CliSandbox {
 public:
  explicit CliSandbox(const std::string& apiBaseUrl, std::vector<std::string> projects = {"app"});
  ~CliSandbox();
  CliSandbox(const CliSandbox&) = delete;
  CliSandbox& operator=(const CliSandbox&) = delete;

  const std::string& home() const { return home_; }
  std::string project(const std::string& name = "app") const { return root_.path() + "/" + name; }
  const std::string& configHome() const { return config_; }
  const std::string& runtimeDir() const { return runtime_; }
  // What a panel or hook of this home needs in its environment.
  std::map<std::string, std::string> environment() const;
  // Installs the hooks; the text `quillstone-hook install` printed.
  RunResult installHooks() const;

  // The argument vector that runs `claude --permission-mode MODE PROMPT` with
  // this home and nothing else of the caller's environment (through env -i),
  // for a terminal to run in project `name`.
  std::vector<std::string> command(const std::string& prompt, const std::string& mode = "default") const;
  // Starts `claude --permission-mode MODE PROMPT` in project `name`; the tmux
  // target of its window ("" when it did not start).
  std::string start(const std::string& prompt, const std::string& name = "app", const std::string& mode = "default");
  // The window's screen, as text.
  std::string screen(const std::string& target) const;
  // Types keys into the window (tmux key names: "1", "Escape", "Enter").
  void keys(const std::string& target, const std::string& keys) const;
  // The pid of the claude process in the window, 0 when there is none.
  int claudePid(const std::string& target) const;
  // The transcripts written so far, newest last.
  std::vector<std::string> transcripts() const;
  std::string tmuxSocket() const { return root_.path() + "/tmux.sock"; }

 private:
  TempDir root_;
  std::string home_, config_, runtime_, apiBaseUrl_;
  std::vector<std::string> projects_;
  int windows_ = 0;
};

}  // namespace qs::test

// Skips the calling test, with the reason, where no Claude Code CLI is installed for the tests.
#define QS_REQUIRE_CLAUDE_CLI()                                                                      \
  do {                                                                                               \
    if (!::qs::test::claudeCli())                                                                    \
      GTEST_SKIP() << "the pinned Claude Code CLI is not installed (scripts/setup.sh --test puts it " \
                      "in .test-cli; QUILLSTONE_TEST_CLAUDE names another)";                         \
    if (!::qs::test::haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";                  \
  } while (0)
