#include "core/HookDecision.h"

#include <gtest/gtest.h>
#include <simdjson.h>

namespace qs {
namespace {

HookRequest parsed(const std::string& tool, const std::string& input, const std::string& suggestions = "[]") {
  auto r = HookRequest::parse(R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_name":")" + tool +
                                  R"(","tool_input":)" + input + R"(,"permission_suggestions":)" + suggestions + "}",
                              "/home/ada");
  EXPECT_TRUE(r);
  return *r;
}

// Every decision is one valid JSON object, and says exactly what was chosen.
TEST(HookDecision, EachAnswerSaysExactlyWhatWasChosen) {
  const HookRequest bash = parsed("Bash", R"({"command":"rm -rf build"})",
                                  R"([{"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"rm *"}],"behavior":"allow","destination":"session"}])");
  const HookRequest ask = parsed("AskUserQuestion", R"({"questions":[{"question":"Which?","header":"H","options":[{"label":"A"},{"label":"B"}]}]})");
  const HookRequest empty = parsed("ExitPlanMode", "{}");
  struct Case {
    std::string decision;
    std::string expected;
  } cases[] = {
      {HookDecision::allow(bash), R"({"behavior":"allow","updatedInput":{"command":"rm -rf build"}})"},
      {HookDecision::allowAlways(bash, bash.suggestions.at(0)),
       R"({"behavior":"allow","updatedInput":{"command":"rm -rf build"},"updatedPermissions":[{"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"rm *"}],"behavior":"allow","destination":"session"}]})"},
      {HookDecision::answer(ask, {{"Which?", "B"}}),
       R"({"behavior":"allow","updatedInput":{"questions":[{"question":"Which?","header":"H","options":[{"label":"A"},{"label":"B"}]}],"answers":{"Which?":"B"}}})"},
      {HookDecision::answer(empty, {{"Q \"1\"", "a\nb"}}),
       R"({"behavior":"allow","updatedInput":{"answers":{"Q \"1\"":"a\nb"}}})"},
      {HookDecision::allow(empty), R"({"behavior":"allow","updatedInput":{}})"},
      {HookDecision::deny("No \"rm\"\tplease\x01"), R"({"behavior":"deny","message":"No \"rm\"\tplease\u0001"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.decision, c.expected);
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    EXPECT_FALSE(parser.parse(c.decision).get(root)) << c.decision;
  }
}

}  // namespace
}  // namespace qs
