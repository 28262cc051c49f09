#include "core/TranscriptParser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestSupport.h"
#include "core/JSONLine.h"
#include "core/JsonText.h"
#include "core/Text.h"

namespace qs {
namespace {

using test::repeat;

using TranscriptParser::parseLines;
using TranscriptParser::parseTail;

const std::string kEllipsis = "\xE2\x80\xA6";

std::string q(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out + "\"";
}

// A user line with a string content; `extra` is spliced into the top level.
std::string userLine(const std::string& content, const std::string& extra = R"(,"sessionId":"s-1")") {
  return R"({"type":"user","timestamp":"2025-03-01T12:00:00.000Z")" + extra +
         R"(,"message":{"role":"user","content":)" + q(content) + "}}";
}

std::string userBlocks(const std::string& blocks, const std::string& extra = "") {
  return R"({"type":"user","timestamp":"2025-03-01T12:00:01Z")" + extra + R"(,"message":{"content":[)" + blocks +
         "]}}";
}

std::string assistantLine(const std::string& blocks, const std::string& model = "claude-opus-4-5",
                          const std::string& timestamp = "2025-03-01T12:00:02.500Z") {
  return R"({"type":"assistant","timestamp":")" + timestamp + R"(","message":{"model":)" + q(model) +
         R"(,"content":[)" + blocks + "]}}";
}

std::string textBlock(const std::string& text) { return R"({"type":"text","text":)" + q(text) + "}"; }
std::string toolBlock(const std::string& name, const std::string& input) {
  return R"({"type":"tool_use","id":"t","name":)" + q(name) + R"(,"input":)" + input + "}";
}
std::string askBlock(const std::string& question = "Pick one?") {
  return toolBlock("AskUserQuestion", R"({"questions":[{"question":)" + q(question) +
                                          R"(,"options":[{"label":"Red"},{"label":"Blue"}]}]})");
}
std::string stopLine(const std::string& timestamp) {
  return R"({"type":"system","subtype":"stop_hook_summary","timestamp":")" + timestamp + "\"}";
}

ParsedTail parse(const std::vector<std::string>& lines) {
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return parseLines(views);
}

TEST(TranscriptParser, UserLineSetsContextAndPrompt) {
  auto tail = parse({userLine("  fix the build\n  ", R"(,"sessionId":"s-1","cwd":"/w/p","gitBranch":"main")"),
                     userLine("second", R"(,"sessionId":"s-2","cwd":"/w/q")")});
  EXPECT_EQ(tail.sessionId, "s-1");  // the first one wins
  EXPECT_EQ(tail.cwd, "/w/q");
  EXPECT_EQ(tail.gitBranch, "main");
  EXPECT_EQ(tail.lastPrompt, "second");
  EXPECT_EQ(tail.lastActivityEntryAt, JSONLine::date("2025-03-01T12:00:00.000Z"));
}

// An assistant line as Claude Code streams it: `usage` holds the prompt size
// of the request; `extra` is spliced into the top level.
std::string replyLine(const std::string& usage, const std::string& model = "claude-opus-4-5",
                      const std::string& extra = "") {
  return R"({"type":"assistant","timestamp":"2025-03-01T12:00:02Z")" + extra + R"(,"message":{"model":)" + q(model) +
         R"(,"content":[{"type":"text","text":"ok"}],"usage":)" + usage + "}}";
}

struct BranchAndContextCase {
  const char* name;
  std::vector<std::string> lines;
  std::optional<std::string> branch;
  std::optional<long long> contextTokens;
};

class BranchAndContext : public ::testing::TestWithParam<BranchAndContextCase> {};

TEST_P(BranchAndContext, FollowTheLatestLines) {
  const auto& c = GetParam();
  auto tail = parse(c.lines);
  EXPECT_EQ(tail.gitBranch, c.branch);
  EXPECT_EQ(tail.contextTokens, c.contextTokens);
}

const std::string kUsage = R"({"input_tokens":4,"cache_creation_input_tokens":800,"cache_read_input_tokens":12000,"output_tokens":50})";

INSTANTIATE_TEST_SUITE_P(
    Cases, BranchAndContext,
    ::testing::Values(
        BranchAndContextCase{"NothingWithoutTheFields", {userLine("hi"), assistantLine(textBlock("ok"))}, std::nullopt,
                             std::nullopt},
        BranchAndContextCase{"ContextIsInputPlusBothCaches", {replyLine(kUsage)}, std::nullopt, 12804},
        BranchAndContextCase{
            "TheLastReplyWinsAndOutputTokensPlayNoPart",
            {replyLine(kUsage), replyLine(R"({"input_tokens":1,"cache_read_input_tokens":30000,"output_tokens":9999})")},
            std::nullopt,
            30001},
        BranchAndContextCase{"SyntheticErrorReplyIsSkipped",
                             {replyLine(kUsage),
                              replyLine(R"({"input_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0})",
                                        "<synthetic>", R"(,"isApiErrorMessage":true)")},
                             std::nullopt,
                             12804},
        BranchAndContextCase{"SidechainReplyIsSkipped",
                             {replyLine(kUsage, "claude-opus-4-5", R"(,"gitBranch":"main")"),
                              replyLine(R"({"input_tokens":7})", "claude-haiku-4-5",
                                        R"(,"isSidechain":true,"gitBranch":"side")")},
                             "main",
                             12804},
        BranchAndContextCase{"BadCountsCountAsZero",
                             {replyLine(R"({"input_tokens":-5,"cache_creation_input_tokens":"9","cache_read_input_tokens":1e30})")},
                             std::nullopt,
                             0},
        BranchAndContextCase{"UsageOfAnotherTypeLeavesTheLastFigure",
                             {replyLine(kUsage), replyLine("\"none\"")},
                             std::nullopt,
                             12804},
        BranchAndContextCase{"BranchOfAssistantLinesCountsToo",
                             {userLine("go", R"(,"gitBranch":"main")"),
                              replyLine(kUsage, "claude-opus-4-5", R"(,"gitBranch":"feature/x")")},
                             "feature/x",
                             12804},
        BranchAndContextCase{"LatestBranchWinsEvenWhenEmpty",
                             {userLine("go", R"(,"gitBranch":"main")"), userLine("again", R"(,"gitBranch":"")")},
                             "",
                             std::nullopt},
        BranchAndContextCase{"BranchOfAnotherTypeIsIgnored",
                             {userLine("go", R"(,"gitBranch":"main")"), userLine("again", R"(,"gitBranch":7)")},
                             "main",
                             std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TranscriptParser, LongPromptBecomesOneLineOf140Characters) {
  // "é" written as e + combining acute: one character, three bytes.
  const std::string e = "e\xCC\x81";
  std::string prompt = repeat(e, 99) + "\n" + repeat("x", 100);
  auto tail = parse({userLine(prompt)});
  ASSERT_TRUE(tail.lastPrompt);
  EXPECT_EQ(*tail.lastPrompt, repeat(e, 99) + " " + repeat("x", 40) + kEllipsis);
  EXPECT_EQ(Text::characterCount(*tail.lastPrompt), 141u);
  EXPECT_EQ(parse({userLine(repeat("y", 140))}).lastPrompt, repeat("y", 140));
}

// Lines that answer a pending question without being a prompt, and lines that do neither.
TEST(TranscriptParser, UserLinesThatAreNoPrompt) {
  struct Case {
    const char* what;
    std::string line;
    bool answers;
  };
  const std::string toolResult = R"({"type":"tool_result","tool_use_id":"t","content":"ok"})";
  const std::vector<Case> cases = {
      {"interruption", userLine("[Request interrupted by user for tool use]"), true},
      {"wrapper", userLine("<command-name>/clear</command-name>"), true},
      {"blank", userLine(" \n\t "), true},
      {"meta", userLine("caveat", R"(,"isMeta":true)"), true},
      {"compact summary", userLine("summary", R"(,"isCompactSummary":true)"), true},
      {"transcript only", userLine("shown", R"(,"isVisibleInTranscriptOnly":true)"), true},
      {"tool result only", userBlocks(toolResult), true},
      {"text and tool result", userBlocks(textBlock("typed") + "," + toolResult), true},
      {"blocks without text", userBlocks(R"({"type":"image"})"), true},
      {"no message", R"({"type":"user","timestamp":"2025-03-01T12:00:01Z"})", true},
      {"relayed session message", userLine("Another Claude session sent a message: hi"), false},
      {"teammate message", userLine("note <teammate-message from=\"b\">hi</teammate-message>"), false},
      {"sidechain", userLine("sub-agent prompt", R"(,"isSidechain":true,"cwd":"/elsewhere")"), false},
  };
  for (const auto& c : cases) {
    auto tail = parse({userLine("first"), assistantLine(askBlock()), c.line});
    EXPECT_EQ(tail.lastPrompt, "first") << c.what;
    EXPECT_EQ(tail.askAnswered, c.answers) << c.what;
    ASSERT_TRUE(tail.ask) << c.what;
  }
}

TEST(TranscriptParser, FlagOfAnotherTypeCountsAsAbsent) {
  auto tail = parse({userLine("typed", R"(,"isMeta":"true","isSidechain":1)")});
  EXPECT_EQ(tail.lastPrompt, "typed");
}

TEST(TranscriptParser, TeammateMarkerBeyond160CharactersIsAPrompt) {
  std::string text = repeat("z", 150) + " <teammate-message>";
  auto tail = parse({assistantLine(askBlock()), userLine(text)});
  EXPECT_TRUE(tail.askAnswered);
  EXPECT_EQ(tail.lastPrompt, Text::truncateWithEllipsis(text, 140));
}

TEST(TranscriptParser, PromptFromTextBlocksJoinedWithBlank) {
  auto tail = parse({userBlocks(textBlock("one") + R"(,{"type":"image"},)" + textBlock("two"))});
  EXPECT_EQ(tail.lastPrompt, "one two");
}

TEST(TranscriptParser, AssistantBlocksBecomeEvents) {
  auto tail = parse({userLine("go"),
                     assistantLine(textBlock("  First line\nsecond line") + R"(,{"type":"thinking","thinking":"hm"},)" +
                                   toolBlock("Read", R"({"file_path":"/a/b/notes.txt"})"))});
  ASSERT_EQ(tail.events.size(), 2u);
  EXPECT_EQ(tail.events[0], (LogEvent{"2.0", LogEvent::Kind::text, "First line", std::nullopt,
                                      JSONLine::date("2025-03-01T12:00:02.500Z")}));
  EXPECT_EQ(tail.events[1].id, "2.2");
  EXPECT_EQ(tail.events[1].kind, LogEvent::Kind::tool);
  EXPECT_EQ(tail.events[1].label, "Read(notes.txt)");
  EXPECT_EQ(tail.model, "claude-opus-4-5");
}

TEST(TranscriptParser, TextLabelIsCutTo120CharactersWithoutEllipsis) {
  auto tail = parse({assistantLine(textBlock(repeat("\xF0\x9F\x91\x8D", 130)))});  // thumbs up, 4 bytes each
  ASSERT_EQ(tail.events.size(), 1u);
  EXPECT_EQ(tail.events[0].label, repeat("\xF0\x9F\x91\x8D", 120));
}

TEST(TranscriptParser, AssistantEdgeCases) {
  auto tail = parse({assistantLine(textBlock("hi"), "claude-sonnet-4"),
                     assistantLine(textBlock("   "), "<synthetic>"),
                     assistantLine(textBlock("side"), "claude-haiku").insert(1, R"("isSidechain":true,)"),
                     assistantLine(R"({"type":"tool_use","name":7},)" + toolBlock("TodoWrite", R"({"todos":[]})") +
                                   "," + toolBlock("Bash", "\"not an object\""),
                                   "<synthetic>")});
  EXPECT_EQ(tail.model, "claude-sonnet-4");
  ASSERT_EQ(tail.events.size(), 3u);
  EXPECT_EQ(tail.events[0].label, "hi");
  EXPECT_EQ(tail.events[1].label, "TodoWrite");  // no primary argument: bare name
  EXPECT_EQ(tail.events[1].id, "4.1");
  EXPECT_EQ(tail.events[2].label, "Bash");
  EXPECT_FALSE(tail.todo);
}

TEST(TranscriptParser, QuestionIsAskedAndAnswered) {
  auto tail = parse({assistantLine(askBlock("Which colour?"))});
  ASSERT_TRUE(tail.ask);
  EXPECT_EQ(*tail.ask, (AskQuestion{"Which colour?", {"Red", "Blue"}}));
  EXPECT_FALSE(tail.askAnswered);
  ASSERT_EQ(tail.events.size(), 1u);
  EXPECT_EQ(tail.events[0].label, "AskUserQuestion");

  tail = parse({assistantLine(askBlock("Which colour?")),
                userBlocks(R"({"type":"tool_result","tool_use_id":"t","content":"Red"})")});
  EXPECT_TRUE(tail.askAnswered);
  // A new question after the answer is pending again.
  tail = parse({assistantLine(askBlock("A?")), userLine("answer"), assistantLine(askBlock("B?"))});
  EXPECT_EQ(tail.ask->question, "B?");
  EXPECT_FALSE(tail.askAnswered);
}

TEST(TranscriptParser, MalformedQuestionInputs) {
  struct Case {
    const char* input;
    std::optional<AskQuestion> expected;
  };
  const std::vector<Case> cases = {
      {R"({})", std::nullopt},
      {R"({"questions":[]})", std::nullopt},
      {R"({"questions":{"question":"x"}})", std::nullopt},
      {R"({"questions":[{}]})", std::nullopt},
      {R"({"questions":[{"question":5,"options":[]}]})", std::nullopt},
      {R"({"questions":[{"question":"Q"}]})", AskQuestion{"Q", {}}},
      {R"({"questions":["junk",{"question":"Q2","options":[{"label":"a"},{"x":1},"s",{"label":2},{"label":"b"}]}]})",
       AskQuestion{"Q2", {"a", "b"}}},
  };
  for (const auto& c : cases) {
    auto tail = parse({assistantLine(toolBlock("AskUserQuestion", c.input))});
    EXPECT_EQ(tail.ask, c.expected) << c.input;
  }
}

TEST(TranscriptParser, PlanAndTodos) {
  auto tail = parse({assistantLine(toolBlock("ExitPlanMode", R"({"plan":"1. do it"})")),
                     assistantLine(toolBlock("ExitPlanMode", R"({"plan":""})"))});
  EXPECT_EQ(tail.plan, "1. do it");
  EXPECT_FALSE(tail.planAnswered);
  tail = parse({assistantLine(toolBlock("ExitPlanMode", R"({"plan":"p"})")), userLine("ok")});
  EXPECT_TRUE(tail.planAnswered);

  const std::string five =
      R"({"todos":[{"status":"completed"},{"status":"pending"},{"status":"completed"},{"status":"in_progress"},{"status":"Completed"}]})";
  tail = parse({assistantLine(toolBlock("TodoWrite", five)), assistantLine(toolBlock("TodoWrite", R"({"todos":[]})"))});
  EXPECT_EQ(tail.todo, (TodoProgress{2, 5}));
}

TEST(TranscriptParser, KeepsTheLast12Events) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i) lines.push_back(assistantLine(textBlock("step " + std::to_string(i))));
  auto tail = parse(lines);
  ASSERT_EQ(tail.events.size(), 12u);
  EXPECT_EQ(tail.events.front().id, "9.0");
  EXPECT_EQ(tail.events.front().label, "step 9");
  EXPECT_EQ(tail.events.back().id, "20.0");
}

TEST(TranscriptParser, QuickFilterAndBadLines) {
  auto tail = parse({
      R"({"type": "user","message":{"content":"spaced"}})",   // not the exact sequence: never parsed
      R"(["type":"user"])",                                     // not JSON
      R"(["{\"type\":\"user\"}", {"type":"user"}])",            // JSON, but no object
      R"({"type":"user","message":{"content":"truncat)",       // cut-off write
      R"({"type":"summary","sessionId":"from-summary"})",       // filtered out
      userLine("kept"),
  });
  EXPECT_EQ(tail.lastPrompt, "kept");
  EXPECT_EQ(tail.sessionId, "s-1");
}

TEST(TranscriptParser, InvalidUtf8IsReadAsReplacementCharacter) {
  std::string line = userLine("caf\xFF!");
  auto tail = parse({line});
  EXPECT_EQ(tail.lastPrompt, "caf\xEF\xBF\xBD!");
}

// Claude Code can write a string cut inside an emoji pair as an escaped lone
// surrogate; the line still counts, the half character reads as U+FFFD.
TEST(TranscriptParser, LoneSurrogateEscapesReadAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string escaped;  // as written inside the JSON string
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"(Ready \ud83d)", "Ready " + fffd},
      {R"(\uDE00 tail)", fffd + " tail"},
      {R"(\ud83d\u0041)", fffd + "A"},
      {R"(\ud83d\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
      {R"(\ud83d\ude00 pair)", "\xF0\x9F\x98\x80 pair"},
      {R"(\\ud83d literal)", R"(\ud83d literal)"},
      {R"(end \ud83)", ""},  // a broken escape is no surrogate: the line stays refused
  };
  for (const auto& c : cases) {
    std::string question = R"({"questions":[{"question":")" + c.escaped +
                           R"(","options":[{"label":"Yes \ud83d"}]}]})";
    auto tail = parse({assistantLine(toolBlock("AskUserQuestion", question))});
    if (c.expected.empty()) {
      EXPECT_FALSE(tail.ask) << c.escaped;
      continue;
    }
    ASSERT_TRUE(tail.ask) << c.escaped;
    EXPECT_EQ(tail.ask->question, c.expected) << c.escaped;
    EXPECT_EQ(tail.ask->options, std::vector<std::string>{"Yes " + fffd}) << c.escaped;
  }
  // Invalid UTF-8 and a lone surrogate in one line, read from a file.
  test::TempDir dir;
  test::writeFile(dir / "s.jsonl", std::string(R"({"type":"user","message":{"content":"caf)") + "\xFF" +
                                       R"( \udc00"}})" + "\n");
  auto tail = parseTail(dir / "s.jsonl");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->lastPrompt, "caf" + fffd + " " + fffd);
}

TEST(TranscriptParser, TitlesStopsAndTimestamps) {
  auto tail = parse({R"({"type":"ai-title","aiTitle":"Old"})", R"({"type":"ai-title","aiTitle":"New"})",
                     R"({"type":"ai-title","aiTitle":""})", stopLine("2025-03-01T12:00:05Z"),
                     assistantLine(textBlock("more"), "m", "2025-03-01T12:00:06Z")});
  EXPECT_EQ(tail.title, "New");
  ASSERT_TRUE(tail.lastStopAt && tail.lastActivityEntryAt);
  EXPECT_LT(*tail.lastStopAt, *tail.lastActivityEntryAt);

  // A later stop line without a usable timestamp clears the earlier one.
  tail = parse({stopLine("2025-03-01T12:00:05Z"), R"({"type":"system","subtype":"stop_hook_summary"})"});
  EXPECT_FALSE(tail.lastStopAt);
  // A bad timestamp on a user line leaves the previous activity time.
  tail = parse({userLine("a"), R"({"type":"user","timestamp":"2025-03-01 12:00:00","message":{"content":"b"}})"});
  EXPECT_EQ(tail.lastActivityEntryAt, JSONLine::date("2025-03-01T12:00:00Z"));
  EXPECT_EQ(tail.lastPrompt, "b");
}

// Claude Code writes a failed request's error as an assistant reply of its
// own; it stands until the next user or agent entry.
TEST(TranscriptParser, ApiErrorReplyHoldsUntilTheNextEntry) {
  const std::string error =
      R"({"type":"assistant","timestamp":"2025-03-01T12:00:03Z","isApiErrorMessage":true,)"
      R"("message":{"model":"<synthetic>","content":[{"type":"text","text":"API Error: 500 {\"type\":\"error\"}\nmore"}]}})";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<std::string> apiError;
  };
  const std::vector<Case> cases = {
      {"error last", {userLine("go"), error}, R"(API Error: 500 {"type":"error"})"},
      {"bookkeeping after it", {userLine("go"), error, R"({"type":"last-prompt","lastPrompt":"go"})",
                                stopLine("2025-03-01T12:00:04Z")},
       R"(API Error: 500 {"type":"error"})"},
      {"the user tries again", {error, userLine("again")}, std::nullopt},
      {"a real reply follows", {error, assistantLine(textBlock("Hello"))}, std::nullopt},
      {"a synthetic reply that is no error", {assistantLine(textBlock("No response requested."), "<synthetic>")},
       std::nullopt},
      {"flag false", {R"({"type":"assistant","isApiErrorMessage":false,"message":{"content":[]}})"}, std::nullopt},
      {"error without text",
       {R"({"type":"assistant","isApiErrorMessage":true,"message":{"model":"<synthetic>","content":[]}})"},
       "API error"},
      {"a side chain's error", {userLine("go"), R"({"type":"assistant","isSidechain":true,"isApiErrorMessage":true,)"
                                                R"("message":{"content":[{"type":"text","text":"API Error"}]}})"},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.lines).apiError, c.apiError) << c.what;
  // The synthetic model names no model, and the error is no event of the log.
  EXPECT_FALSE(parse({error}).model);
  const auto tail = parse({userLine("go"), assistantLine(textBlock("Working on it")), error});
  ASSERT_FALSE(tail.events.empty());
  EXPECT_EQ(tail.events.back().label, "Working on it");
}

TEST(TranscriptParser, PrimaryArgument) {
  struct Case {
    const char* input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"file_path":"/Users/a/project/src/notes.txt","command":"ls"})", "notes.txt"},
      {R"({"path":"src/"})", "src"},
      {R"({"path":"/"})", "/"},
      {R"({"file_path":"","pattern":"needle"})", "needle"},
      {R"({"file_path":3,"query":"q"})", "q"},
      {R"({"command":"a\nb\nc"})", "a b c"},
      {R"({"command":"123456789012345678901234567890123456789012345678901234567890"})",
       "123456789012345678901234567890123456789012345678" + kEllipsis},
      {R"({"name":"last","todos":[]})", "last"},
      {R"({"todos":[]})", ""},
      {R"({})", ""},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    TranscriptParser::JsonObject input;
    ASSERT_FALSE(parser.parse(std::string(c.input)).get_object().get(input));
    EXPECT_EQ(TranscriptParser::primaryArgument("Any", input), c.expected) << c.input;
  }
}

TEST(TranscriptParser, ActivityLine) {
  struct Case {
    LogEvent::Kind kind;
    std::string label;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {LogEvent::Kind::tool, "Read(notes.txt)", "Reading notes.txt"},
      {LogEvent::Kind::tool, "Edit(a.cpp)", "Writing a.cpp"},
      {LogEvent::Kind::tool, "Write(a.cpp)", "Writing a.cpp"},
      {LogEvent::Kind::tool, "NotebookEdit(n.ipynb)", "Writing n.ipynb"},
      {LogEvent::Kind::tool, "Bash(echo (a))", "Running echo (a)"},
      {LogEvent::Kind::tool, "Grep(needle)", "Searching needle"},
      {LogEvent::Kind::tool, "Glob(*.h)", "Searching *.h"},
      {LogEvent::Kind::tool, "Task(review)", "Delegating: review"},
      {LogEvent::Kind::tool, "Agent(review)", "Delegating: review"},
      {LogEvent::Kind::tool, "TodoWrite(x)", "Updating plan"},
      {LogEvent::Kind::tool, "WebFetch(https://x)", "Fetching https://x"},
      {LogEvent::Kind::tool, "WebSearch(cats)", "Fetching cats"},
      {LogEvent::Kind::tool, "Skill(pdf)", "Skill: pdf"},
      {LogEvent::Kind::tool, "AskUserQuestion(Which?)", "Asking you a question"},
      {LogEvent::Kind::tool, "mcp__docs__lookup(topic)", "mcp__docs__lookup: topic"},
      {LogEvent::Kind::tool, "Odd(unclosed", "Odd: unclosed"},
      {LogEvent::Kind::tool, "Odd()", "Odd"},
      {LogEvent::Kind::tool, "TodoWrite", "TodoWrite"},
      {LogEvent::Kind::text, "Let me look (quickly)", "Let me look (quickly)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TranscriptParser::activityLine(LogEvent{"1.0", c.kind, c.label, std::nullopt, std::nullopt}),
              c.expected)
        << c.label;
}

TEST(TranscriptParser, DictArray) {
  simdjson::dom::parser parser;
  TranscriptParser::JsonObject object;
  ASSERT_FALSE(parser.parse(std::string(R"({"a":[{"x":1},2,"s",{},[]],"b":{"x":1},"c":[]})")).get_object().get(object));
  auto a = TranscriptParser::dictArray(object, "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 2u);
  EXPECT_EQ(TranscriptParser::dictArray(object, "c")->size(), 0u);
  EXPECT_FALSE(TranscriptParser::dictArray(object, "b"));
  EXPECT_FALSE(TranscriptParser::dictArray(object, "missing"));
  simdjson::dom::parser other;
  ASSERT_FALSE(other.parse(std::string("{}")).get_object().get(object));
  EXPECT_FALSE(TranscriptParser::dictArray(object, "a"));
}

// ---- Files ----

std::string filler(std::size_t bytes) {
  // A line the filter drops, exactly `bytes` long with its line feed.
  std::string head = R"({"type":"summary","pad":")";
  return head + std::string(bytes - head.size() - 3, 'p') + "\"}\n";
}

// Filler lines of `bytes` in total (each at least 64 bytes long).
std::string fillerOf(std::size_t bytes) {
  std::string out;
  while (bytes - out.size() >= 4096 + 64) out += filler(4096);
  return out + filler(bytes - out.size());
}

TEST(TranscriptParserFile, LargeFileReadsOnlyTheLastWindowAndDropsItsFirstLine) {
  test::TempDir dir;
  const std::string path = dir / "big.jsonl";
  const std::string early = userLine("early prompt", R"(,"sessionId":"early")") + "\n";
  const std::string straddling = userLine("straddling" + std::string(200, 's')) + "\n";  // sessionId s-1
  const std::string last = userLine("last prompt", R"(,"sessionId":"later")") + "\n";
  // `offset`: where the 512 KiB window starts, relative to the start of `straddling`.
  auto build = [&](long offset) {
    std::string tailPart = fillerOf(524288 - (straddling.size() - offset) - last.size());
    std::string head = early + fillerOf(2 * 1024 * 1024 - early.size());
    return head + straddling + tailPart + last;
  };
  std::string content = build(100);
  ASSERT_GT(content.size(), 2u * 1024 * 1024);
  test::writeFile(path, content);
  auto tail = parseTail(path);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->lastPrompt, "last prompt");
  EXPECT_EQ(tail->sessionId, "later");  // the cut line was dropped, the early one never read

  // Even a window that starts exactly at a line's first byte drops that line.
  test::writeFile(path, build(0));
  tail = parseTail(path);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->sessionId, "later");

  // A window that starts in the line before keeps `straddling` whole.
  test::writeFile(path, build(-200));
  tail = parseTail(path);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->sessionId, "s-1");
}

TEST(TranscriptParserFile, FileOfExactlyTheWindowIsReadWhole) {
  test::TempDir dir;
  const std::string path = dir / "exact.jsonl";
  std::string first = userLine("first line") + "\n";
  std::string content = first;
  while (content.size() + 4096 <= 524288) content += filler(4096);
  content += filler(524288 - content.size());
  ASSERT_EQ(content.size(), 524288u);
  test::writeFile(path, content);
  auto tail = parseTail(path);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->lastPrompt, "first line");

  test::writeFile(path, "x" + content);  // one byte more: the first line is cut and dropped
  tail = parseTail(path);
  ASSERT_TRUE(tail);
  EXPECT_FALSE(tail->lastPrompt);
}

TEST(TranscriptParserFile, UnreadableAndOddFiles) {
  test::TempDir dir;
  test::writeFile(dir / "empty.jsonl", "");
  test::writeFile(dir / "garbage.jsonl", std::string("\x00\x01\xFE\xFF{{{\n\x80\x81", 10));
  mkdir((dir / "dir.jsonl").c_str(), 0700);
  EXPECT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling.jsonl").c_str()), 0);
  mkfifo((dir / "fifo.jsonl").c_str(), 0600);

  EXPECT_FALSE(parseTail(dir / "nothing.jsonl"));
  EXPECT_FALSE(parseTail(dir / "empty.jsonl"));
  EXPECT_FALSE(parseTail(dir / "dir.jsonl"));
  EXPECT_FALSE(parseTail(dir / "dangling.jsonl"));
  EXPECT_FALSE(parseTail(dir / "fifo.jsonl"));  // and does not block
  auto garbage = parseTail(dir / "garbage.jsonl");
  ASSERT_TRUE(garbage);
  EXPECT_EQ(*garbage, ParsedTail());
}

TEST(TranscriptParserFile, InvalidUtf8LineInFileStillParses) {
  test::TempDir dir;
  test::writeFile(dir / "t.jsonl", userLine("ol\xC3\x28 \xE2\x82") + "\n" +
                                       assistantLine(textBlock("fine\xF0\x9F")) + "\n");
  auto tail = parseTail(dir / "t.jsonl");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->lastPrompt, "ol\xEF\xBF\xBD( \xEF\xBF\xBD");
  ASSERT_EQ(tail->events.size(), 1u);
  EXPECT_EQ(tail->events[0].label, "fine\xEF\xBF\xBD");
}

TEST(TranscriptParserFile, SeveralMiBLine) {
  test::TempDir dir;
  std::string huge = userBlocks(R"({"type":"tool_result","tool_use_id":"t","content":")" + std::string(3 << 20, 'r') +
                                "\"}");
  // A huge line in the middle parses (a tool result answers the question) ...
  test::writeFile(dir / "a.jsonl", assistantLine(askBlock()) + "\n" + huge + "\n" + userLine("after") + "\n");
  auto tail = parseTail(dir / "a.jsonl");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->lastPrompt, "after");
  // ... and when the window lies inside one huge last line, nothing but an empty tail is left.
  test::writeFile(dir / "b.jsonl", userLine("before") + "\n" + huge);
  tail = parseTail(dir / "b.jsonl");
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, ParsedTail());
}

TEST(TranscriptParserFile, RealTranscript) {
  QS_REQUIRE_REAL_FIXTURES();
  const std::string path = test::realFixturesDir() +
                           "/projects/-src-deep-manifest/a7da6a22-facc-4fcd-8bab-f83c87862004.jsonl";
  auto tail = parseTail(path);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->sessionId, "a7da6a22-facc-4fcd-8bab-f83c87862004");
  EXPECT_EQ(tail->cwd, "/src/deep-manifest");
  EXPECT_EQ(tail->gitBranch, "master");
  EXPECT_EQ(tail->model, "claude-opus-4-5-20251101");
  EXPECT_EQ(tail->lastPrompt, "Excellent work, thank you!");
  EXPECT_FALSE(tail->title);
  // A question and a plan were asked earlier in the window, and both answered.
  ASSERT_TRUE(tail->ask);
  EXPECT_EQ(*tail->ask, (AskQuestion{"How should corrupted archives be reported in the manifest?",
                                     {"Option B: Marker entry", "Option A: Comment line", "Option C: Extra field"}}));
  EXPECT_TRUE(tail->askAnswered);
  ASSERT_TRUE(tail->plan);
  EXPECT_TRUE(tail->plan->starts_with("# Plan: Report Corrupted Archives in Manifest\n"));
  EXPECT_TRUE(tail->planAnswered);
  EXPECT_FALSE(tail->lastStopAt);
  EXPECT_EQ(tail->todo, (TodoProgress{6, 6}));
  EXPECT_EQ(tail->lastActivityEntryAt, JSONLine::date("2025-11-29T17:11:28.749Z"));
  // The last reply of the main thread (line 315): 3 + 149 + 134124.
  EXPECT_EQ(tail->contextTokens, 134276);
  ASSERT_EQ(tail->events.size(), 12u);
  EXPECT_EQ(tail->events.front().id, "138.0");
  EXPECT_EQ(tail->events.front().label, "Edit(test_unit.py)");
  EXPECT_EQ(tail->events[3].label, "Bash((source .venv/bin/activate && pytest))");
  EXPECT_EQ(tail->events.back().id, "158.0");
  EXPECT_EQ(tail->events.back().label, "You're welcome! Here's a summary of what we accomplished:");
  EXPECT_EQ(tail->events.back().kind, LogEvent::Kind::text);
}

// What the current CLI writes when the API cannot be reached: its only reply
// is its own error line, which tells nothing about the context.
TEST(TranscriptParserFile, CurrentCliErrorReplyGivesNoContext) {
  const std::string path = test::realFixturesDir() +
                           "/../cli-2.1.352/projects/-home-user-proj/b12ba25b-608f-440f-b266-38eab66ed0d4.jsonl";
  if (!test::exists(path)) GTEST_SKIP() << "the current CLI's transcript is not beside the repository (" << path << ")";
  auto tail = parseTail(path);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->gitBranch, "HEAD");
  EXPECT_FALSE(tail->contextTokens);
  EXPECT_FALSE(tail->model);
}

// Our own transcript of the same shape: streamed replies, both forms of tool
// results, and a question, a plan and a todo list that were all settled.
TEST(TranscriptParserFile, OwnTranscript) {
  auto tail = parseTail(test::ownFixturesDir() +
                        "/projects/-home-dev-lantern/5b0c2f8e-3d1a-4e7b-9c55-0f6a1d2e3b4c.jsonl");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->sessionId, "5b0c2f8e-3d1a-4e7b-9c55-0f6a1d2e3b4c");
  EXPECT_EQ(tail->cwd, "/home/dev/lantern");
  EXPECT_EQ(tail->gitBranch, "feature/retry-queue");
  EXPECT_EQ(tail->model, "claude-opus-4-5-20251101");
  EXPECT_EQ(tail->lastPrompt, "Great, commit it on this branch");
  ASSERT_TRUE(tail->ask);
  EXPECT_EQ(*tail->ask, (AskQuestion{"How many attempts should the queue make before giving up?",
                                     {"Five attempts", "Three attempts", "Until cancelled"}}));
  EXPECT_TRUE(tail->askAnswered);
  ASSERT_TRUE(tail->plan);
  EXPECT_TRUE(tail->plan->starts_with("# Plan: retries for the upload queue\n"));
  EXPECT_TRUE(tail->planAnswered);
  EXPECT_EQ(tail->todo, (TodoProgress{3, 3}));
  EXPECT_EQ(tail->contextTokens, 25148);
  ASSERT_FALSE(tail->events.empty());
  EXPECT_EQ(tail->events.back().label,
            "Committed on feature/retry-queue: retries with backoff and a dead-letter list.");
  EXPECT_EQ(tail->events.back().kind, LogEvent::Kind::text);
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

std::string toolCall(const std::string& id, const std::string& name, const std::string& input) {
  return R"({"type":"tool_use","id":)" + q(id) + R"(,"name":)" + q(name) + R"(,"input":)" + input + "}";
}

// How far each recent tool call got: what settles a permission request.
TEST(TranscriptParser, ToolCallsAreFollowedToTheirEnd) {
  const std::string started = R"({"type":"call-started","sessionId":"s","toolUseId":"a","name":"Bash"})";
  const std::string refused =
      userBlocks(R"({"type":"tool_result","tool_use_id":"b","is_error":true,"content":"Denied from Quillstone\nmore"})");
  const std::string done = userBlocks(R"({"type":"tool_result","tool_use_id":"c","content":[{"type":"text","text":"ok"}]})");
  const std::string mode = R"({"type":"permission-mode","permissionMode":"plan","sessionId":"s"})";
  auto tail = parse({assistantLine(toolCall("a", "Bash", R"({ "command": "ls" })") + "," + toolCall("b", "Bash", "{}")),
                     assistantLine(toolCall("c", "Read", R"({"file_path":"/x"})") + "," + toolCall("d", "Write", "{}")),
                     started, refused, done, mode,
                     // A result for a call the tail never saw changes nothing.
                     userBlocks(R"({"type":"tool_result","tool_use_id":"zz","is_error":true})")});
  using S = ToolCall::State;
  ASSERT_EQ(tail.toolCalls.size(), 4u);
  const std::pair<const char*, S> expected[] = {{"a", S::started}, {"b", S::failed}, {"c", S::succeeded}, {"d", S::open}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tail.toolCalls[i].id, expected[i].first);
    EXPECT_EQ(tail.toolCalls[i].state, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(tail.toolCalls[0].inputHash, JsonText::hash(R"({"command":"ls"})"));
  EXPECT_EQ(tail.toolCalls[1].result, "Denied from Quillstone");
  EXPECT_FALSE(tail.toolCalls[2].result);
  EXPECT_EQ(tail.permissionMode, "plan");

  // Only the last ones are kept.
  std::vector<std::string> many;
  for (std::size_t i = 0; i < TranscriptParser::kMaxToolCalls + 5; ++i)
    many.push_back(assistantLine(toolCall("t" + std::to_string(i), "Bash", "{}")));
  tail = parse(many);
  ASSERT_EQ(tail.toolCalls.size(), TranscriptParser::kMaxToolCalls);
  EXPECT_EQ(tail.toolCalls.back().id, "t" + std::to_string(TranscriptParser::kMaxToolCalls + 4));
}

}  // namespace
}  // namespace qs
