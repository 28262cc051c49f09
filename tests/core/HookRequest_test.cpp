#include "core/HookRequest.h"

#include <gtest/gtest.h>

#include "core/JsonText.h"

namespace qs {
namespace {

std::string event(const std::string& fields) {
  return R"({"hook_event_name":"PermissionRequest","session_id":"s1","transcript_path":"/t/s1.jsonl","cwd":"/w",)"
         R"("permission_mode":"default",)" + fields + "}";
}

TEST(HookRequest, ReadsWhatThePanelNeedsToAnswer) {
  auto bash = HookRequest::parse(event(R"("tool_name":"Bash","tool_input":{ "command" : "ls" },)"
                                       R"("permission_suggestions":[{"type":"setMode","mode":"acceptEdits","destination":"session"}])"),
                                 "/home/ada");
  ASSERT_TRUE(bash);
  EXPECT_EQ(bash->sessionId, "s1");
  EXPECT_EQ(bash->transcriptPath, "/t/s1.jsonl");
  EXPECT_EQ(bash->permissionMode, "default");
  EXPECT_EQ(bash->toolInput, R"({"command":"ls"})");
  EXPECT_EQ(bash->toolInputHash, JsonText::hash(R"({"command":"ls"})"));
  ASSERT_EQ(bash->suggestions.size(), 1u);
  EXPECT_FALSE(bash->isQuestion());

  auto ask = HookRequest::parse(
      event(R"("tool_name":"AskUserQuestion","tool_input":{"questions":[)"
            R"({"question":"Which?","header":"H","options":[{"label":"A","description":"a"},{"label":"B"}],"multiSelect":true}]})"),
      "/home/ada");
  ASSERT_TRUE(ask && ask->isQuestion());
  EXPECT_EQ(ask->questions[0].options, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ask->questions[0].descriptions, (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(ask->questions[0].multiSelect);

  auto plan = HookRequest::parse(event(R"("tool_name":"ExitPlanMode","tool_input":{"plan":"# Plan"})"), "/");
  ASSERT_TRUE(plan && plan->isPlan());
  EXPECT_EQ(plan->plan, "# Plan");
}

TEST(HookRequest, AnythingElseIsNoRequest) {
  for (const std::string& text : {
           std::string(R"({"hook_event_name":"Notification","session_id":"s1","tool_name":"Bash","tool_input":{}})"),
           event(R"("tool_name":"Bash")"),
           event(R"("tool_name":"Bash","tool_input":"ls")"),
           event(R"("tool_name":"","tool_input":{}})"),
           std::string(R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{}})"),
           std::string("[]"),
           std::string("{"),
       })
    EXPECT_FALSE(HookRequest::parse(text, "/")) << text;
  // A question the picker could not show is no question to answer here.
  auto odd = HookRequest::parse(event(R"("tool_name":"AskUserQuestion","tool_input":{"questions":[{"question":"Q","options":[]}]})"), "/");
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->isQuestion());
  // Bytes that are no UTF-8 read as U+FFFD rather than losing the request.
  auto bytes = HookRequest::parse(event("\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"echo \xff\"}"), "/");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->toolInput, "{\"command\":\"echo \xef\xbf\xbd\"}");
}

TEST(HookRequest, FindsTheCallItAsksAbout) {
  auto r = HookRequest::parse(event(R"("tool_name":"Bash","tool_input":{"command":"ls"})"), "/");
  ASSERT_TRUE(r);
  const std::uint64_t same = r->toolInputHash, other = JsonText::hash("{}");
  using S = ToolCall::State;
  const std::vector<ToolCall> calls = {
      {"t1", "Bash", same, S::succeeded, std::nullopt},
      {"t2", "Bash", other, S::open, std::nullopt},
      {"t3", "Read", same, S::open, std::nullopt},
      {"t4", "Bash", same, S::open, std::nullopt},
      {"t5", "Bash", other, S::failed, std::nullopt},
  };
  struct Case {
    std::optional<std::string> bound;
    std::vector<std::string> settledBefore;
    std::vector<ToolCall> calls;
    const char* expected;  // "" for none
  } cases[] = {
      {std::nullopt, {}, calls, "t4"},                       // the newest with this input
      {std::string("t2"), {}, calls, "t2"},                  // once bound, that one
      {std::string("gone"), {}, calls, ""},                  // bound to a call that left the tail
      {std::nullopt, {"t4", "t1"}, calls, "t5"},             // else the newest of the tool not settled before
      {std::nullopt, {}, {calls[2]}, ""},                    // another tool
      {std::nullopt, {"t1"}, {calls[0]}, ""},
  };
  for (const Case& c : cases) {
    const ToolCall* found = callFor(c.calls, *r, c.bound, c.settledBefore);
    EXPECT_EQ(found ? found->id : std::string(), c.expected) << (c.bound ? *c.bound : "unbound");
  }
}

}  // namespace
}  // namespace qs
