#include "core/PromptArguments.h"

#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qs {
namespace {

TEST(SessionIdCheck, RealSessionIdsPass) {
  QS_REQUIRE_REAL_FIXTURES();
  // Every session id that Claude Code wrote into the real transcripts.
  std::set<std::string> ids;
  const std::regex field("\"sessionId\":\"([^\"]*)\"");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::realFixturesDir())) {
    if (entry.path().extension() != ".jsonl") continue;
    std::string text = test::readFile(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), field), end; it != end; ++it) ids.insert((*it)[1]);
  }
  ASSERT_FALSE(ids.empty());
  for (const auto& id : ids) EXPECT_EQ(PromptArguments::sessionIdProblem(id), std::nullopt) << id;
}

TEST(SessionIdCheck, IdsThatCouldChangeTheCommandLineAreRefused) {
  using namespace std::string_literals;
  const std::vector<std::string> refused = {"",    "-",   "--dangerously-skip-permissions", "a b", "a\tb",
                                            "a\nb", "$(id)", "a;b", "../x", "x/y", "caf\xC3\xA9", "a\0b"s};
  for (const auto& id : refused) {
    EXPECT_TRUE(PromptArguments::sessionIdProblem(id).has_value()) << id;
  }
  for (const std::string id : {"a", "0b7c2a51-9f0e-4c1a-a1d2-3e4f5a6b7c8d", "agent_c8d9.b115", "x-"}) {
    EXPECT_EQ(PromptArguments::sessionIdProblem(id), std::nullopt) << id;
  }
}

TEST(RunOutcome, StatusAndStandardErrorMakeTheText) {
  EXPECT_EQ(PromptArguments::runOutcome(0, "error text ignored on success"), std::nullopt);
  EXPECT_EQ(PromptArguments::runOutcome(2, ""), "claude exited with status 2");
  EXPECT_EQ(PromptArguments::runOutcome(1, " \r\n\t\u00a0"), "claude exited with status 1");
  EXPECT_EQ(PromptArguments::runOutcome(1, "\n  oops \n"), "oops");
  // Invalid bytes become U+FFFD rather than failing.
  EXPECT_EQ(PromptArguments::runOutcome(1, "bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

TEST(ChildPath, ExecutableDirectoryFirstThenFixedPlacesThenInherited) {
  test::ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(PromptArguments::childPath("/home/u/.nvm/versions/node/v22.1.0/bin/claude", "/usr/bin"),
            "/home/u/.nvm/versions/node/v22.1.0/bin:/usr/local/bin:/opt/homebrew/bin:/home/u/.local/bin:/usr/bin");
  EXPECT_EQ(PromptArguments::childPath("/claude", std::nullopt),
            "/:/usr/local/bin:/opt/homebrew/bin:/home/u/.local/bin:/usr/bin:/bin");
}

TEST(BuildArguments, EightInOrderEvenForADashPrompt) {
  EXPECT_EQ(PromptArguments::buildArguments("--help me", "sess-1", "plan"),
            (std::vector<std::string>{"-p", "--resume", "sess-1", "--fork-session", "--permission-mode", "plan", "--",
                                      "--help me"}));
}

}  // namespace
}  // namespace qs
