// Answers through Claude Code's PermissionRequest hook, end to end: the real
// CLI in a tmux window, offline against a Messages API stand-in, its hook the
// real quillstone-hook, and on our side the real AppState, HookChannel and
// RefreshEngine. A decision is checked where it lands: in the transcript, in
// the files the tool wrote or did not write, in the terminal's screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <atomic>
#include <set>
#include <thread>

#include "AppTestSupport.h"
#include "app/AppState.h"
#include "app/HookChannel.h"
#include "app/RefreshEngine.h"
#include "support/cli/ClaudeCli.h"
#include "support/cli/MessagesApi.h"
#include "core/Paths.h"
#include "platform/SoundPlayer.h"

namespace qs {
namespace {

using test::CliSandbox;
using test::MessagesApi;

const MessagesApi::Step kTouch{"Bash", R"({"command":"touch $CWD/ran.txt","description":"Create a file"})"};

class RealCli : public ::testing::Test {
 protected:
  void SetUp() override { QS_REQUIRE_CLAUDE_CLI(); }

  void TearDown() override {
    engine.reset();
    channel.reset();
    state.reset();
    box.reset();
    api.reset();
  }

  // The CLI's home with our hooks, and, with `panel`, our side listening.
  void start(std::vector<MessagesApi::Step> script, std::vector<std::string> projects = {"app"},
             bool panel = true) {
    api = std::make_unique<MessagesApi>(std::move(script));
    box = std::make_unique<CliSandbox>(api->baseUrl(), std::move(projects));
    for (const auto& [name, value] : box->environment()) env.push_back(std::make_unique<test::ScopedEnv>(name, value));
    auto installed = box->installHooks();
    ASSERT_EQ(installed.status, 0) << installed.err;
    Settings settings;
    settings.claudeRoot = box->home() + "/.claude/projects";
    settings.usageAPIEnabled = false;
    settings.soundsEnabled = false;
    state = std::make_unique<AppState>(settings, desktop, sounds);
    if (!panel) return;
    channel = std::make_unique<HookChannel>();
    std::string error;
    ASSERT_TRUE(channel->listen(Paths::answerSocketPath(), error)) << error;
    state->setHookChannel(channel.get());
    engine = std::make_unique<RefreshEngine>(*state);
    engine->start();
  }

  std::vector<PermissionRequest> hookRequests(bool answerableOnly = true) const {
    std::vector<PermissionRequest> out;
    for (const auto& r : state->permissionRequests())
      if (r.viaHook() && (!answerableOnly || r.answerable())) out.push_back(r);
    return out;
  }
  // Waits for `count` answerable requests through the hook (the CLI takes a few seconds to start).
  std::vector<PermissionRequest> waitForRequests(std::size_t count = 1) {
    test::waitUntil([&] { return hookRequests().size() >= count; }, 60000);
    return hookRequests();
  }
  std::optional<PermissionRequest> request(const std::string& id) const {
    for (const auto& r : state->permissionRequests())
      if (r.id == id) return r;
    return std::nullopt;
  }
  std::string outcome(const std::string& id) const {
    auto r = request(id);
    return r && r->outcome ? *r->outcome : std::string();
  }
  bool waitForOutcome(const std::string& id, int ms = 15000) {
    return test::waitUntil([&] { return !outcome(id).empty(); }, ms);
  }
  std::string transcripts() const {
    std::string all;
    for (const auto& path : box->transcripts()) all += test::readFile(path);
    return all;
  }
  bool transcriptSays(const std::string& text, int ms = 15000) {
    return test::waitUntil([&] { return transcripts().find(text) != std::string::npos; }, ms);
  }
  // quillstone-hook processes that this home's Claude Code started.
  int hookProcesses() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "cmdline");
      std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The program itself, not the shell that Claude Code runs the hook command in.
      const std::string program = cmdline.substr(0, cmdline.find('\0'));
      if (program.ends_with("/quillstone-hook") && cmdline.find(box->configHome()) != std::string::npos) ++count;
    }
    return count;
  }
  bool screenSays(const std::string& window, const std::string& text, int ms = 15000) {
    return test::waitUntil([&] { return box->screen(window).find(text) != std::string::npos; }, ms);
  }

  test::FakeDesktop desktop;
  SoundPlayer sounds{currentInstant, [](const std::string&, float) {}};
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  std::unique_ptr<MessagesApi> api;
  std::unique_ptr<CliSandbox> box;
  std::unique_ptr<AppState> state;
  std::unique_ptr<HookChannel> channel;
  std::unique_ptr<RefreshEngine> engine;
};

TEST_F(RealCli, DenyRefusesTheCommandAndKeepsTheMode) {
  start({kTouch});
  const std::string window = box->start("make the file");
  auto requests = waitForRequests();
  ASSERT_EQ(requests.size(), 1u) << box->screen(window);
  const PermissionRequest r = requests[0];
  EXPECT_EQ(r.hook->toolName, "Bash");
  EXPECT_EQ(r.tool, "Bash(touch " + box->project() + "/ran.txt)");
  // The session waits for us, whatever the transcript's age says.
  ASSERT_TRUE(test::waitUntil([&] { return !state->sessions().empty(); }, 10000));
  EXPECT_EQ(state->sessions()[0].status, SessionStatus::waiting);

  state->respond(r, AppState::Verdict::deny);
  ASSERT_TRUE(waitForOutcome(r.id)) << box->screen(window);
  EXPECT_EQ(outcome(r.id), "Denied");
  EXPECT_TRUE(transcriptSays("Denied from Quillstone"));
  EXPECT_TRUE(screenSays(window, "Denied by PermissionRequest hook"));
  EXPECT_FALSE(test::exists(box->project() + "/ran.txt")) << "the command must not run";
  EXPECT_EQ(transcripts().find(R"("permissionMode":"auto")"), std::string::npos);
  EXPECT_EQ(transcripts().find(R"("permissionMode":"acceptEdits")"), std::string::npos);
  EXPECT_TRUE(test::waitUntil([&] { return hookProcesses() == 0; }, 1500));
}

// A one-shot report asks the panel: the session waits, with its request, however old.
TEST_F(RealCli, OneShotReportsSeeTheRequestThatWaits) {
  start({kTouch});
  const std::string window = box->start("make the file");
  auto requests = waitForRequests();
  ASSERT_EQ(requests.size(), 1u) << box->screen(window);
  test::RunResult report;
  std::atomic<bool> done{false};
  std::thread run([&] {
    report = test::run({test::quillstoneBinary(), "--json"}, "", box->environment());
    done = true;
  });
  test::waitUntil([&] { return done.load(); }, 20000);
  run.join();
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find(R"("status": "waiting")"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find(R"("id": ")" + requests[0].id + R"(")"), std::string::npos) << report.out;
}

TEST_F(RealCli, AllowRunsTheCommandOnce) {
  start({kTouch});
  const std::string window = box->start("make the file");
  auto requests = waitForRequests();
  ASSERT_EQ(requests.size(), 1u) << box->screen(window);
  state->respond(requests[0], AppState::Verdict::allow);
  ASSERT_TRUE(waitForOutcome(requests[0].id)) << box->screen(window);
  EXPECT_EQ(outcome(requests[0].id), "Allowed");
  EXPECT_TRUE(test::waitUntil([&] { return test::exists(box->project() + "/ran.txt"); }, 10000));
  EXPECT_TRUE(screenSays(window, "All done."));
  EXPECT_TRUE(test::waitUntil([&] { return hookProcesses() == 0; }, 1500));
}

// "Always" grants exactly the suggestion on its button ("don't ask again for
// npm test *"); the same call then runs unasked.
TEST_F(RealCli, AlwaysGrantsTheSuggestionAndTheSameCallDoesNotAskAgain) {
  const MessagesApi::Step npmTest{"Bash", R"({"command":"npm test","description":"Run the tests"})"};
  start({npmTest, npmTest});
  test::writeFile(box->project() + "/package.json", R"({"name":"app","scripts":{"test":"echo x >> log.txt"}})");
  const std::string window = box->start("test twice");
  auto requests = waitForRequests();
  ASSERT_EQ(requests.size(), 1u) << box->screen(window);
  std::string offered;
  std::optional<std::size_t> rule;
  for (std::size_t i = 0; i < requests[0].hook->suggestions.size(); ++i) {
    const auto& s = requests[0].hook->suggestions[i];
    EXPECT_EQ(s.json.find("bypassPermissions"), std::string::npos);
    offered += s.title + "\n";
    if (s.title == "Always allow Bash(npm test *) in this project") rule = i;
  }
  ASSERT_TRUE(rule) << offered;
  state->respond(requests[0], AppState::Verdict::always, *rule);
  EXPECT_TRUE(screenSays(window, "All done.", 30000)) << box->screen(window);
  EXPECT_EQ(test::readFile(box->project() + "/log.txt"), "x\nx\n");
  EXPECT_EQ(outcome(requests[0].id), "Allowed: Always allow Bash(npm test *) in this project");
  EXPECT_TRUE(hookRequests().empty()) << "the second call asked again";
}

TEST_F(RealCli, AQuestionIsAnsweredWithTheChosenLabel) {
  start({{"AskUserQuestion",
          R"({"questions":[{"question":"Which colour?","header":"Colour","options":[)"
          R"({"label":"Red","description":"warm"},{"label":"Green","description":"calm"}],"multiSelect":false}]})"}});
  const std::string window = box->start("ask me");
  auto requests = waitForRequests();
  ASSERT_EQ(requests.size(), 1u) << box->screen(window);
  ASSERT_TRUE(requests[0].hook->isQuestion());
  EXPECT_EQ(requests[0].hook->questions[0].options, (std::vector<std::string>{"Red", "Green"}));
  state->answerQuestion(requests[0], {{"Which colour?", "Green"}});
  ASSERT_TRUE(waitForOutcome(requests[0].id)) << box->screen(window);
  EXPECT_EQ(outcome(requests[0].id), "Answered: Green");
  EXPECT_TRUE(transcriptSays(R"(\"Which colour?\"=\"Green\")"));
}

// Every question of the call is answered; several choices are joined.
TEST_F(RealCli, AMultiSelectQuestionGetsEveryChosenLabel) {
  start({{"AskUserQuestion",
          R"({"questions":[{"question":"Which toppings?","header":"Toppings","options":[)"
          R"({"label":"Cheese","description":"c"},{"label":"Olives","description":"o"},{"label":"Basil","description":"b"}],)"
          R"("multiSelect":true},{"question":"Which size?","header":"Size","options":[)"
          R"({"label":"Small","description":"s"},{"label":"Large","description":"l"}],"multiSelect":false}]})"}});
  const std::string window = box->start("order");
  auto requests = waitForRequests();
  ASSERT_EQ(requests.size(), 1u) << box->screen(window);
  // One question unanswered: nothing goes out.
  state->answerQuestion(requests[0], {{"Which toppings?", "Cheese, Basil"}});
  EXPECT_TRUE(request(requests[0].id)->answerable());
  state->answerQuestion(requests[0], {{"Which toppings?", "Cheese, Basil"}, {"Which size?", "Large"}});
  ASSERT_TRUE(waitForOutcome(requests[0].id)) << box->screen(window);
  EXPECT_TRUE(transcriptSays(R"(\"Which toppings?\"=\"Cheese, Basil\")"));
  EXPECT_TRUE(transcriptSays(R"(\"Which size?\"=\"Large\")"));
}

struct PlanCase {
  const char* name;
  AppState::Verdict verdict;
  const char* outcome;
  const char* result;  // what the plan's tool result then says
};

class RealCliPlan : public RealCli, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(RealCliPlan, APlanIsApprovedOrKeptInPlanning) {
  const PlanCase c = GetParam();
  start({{"Write", R"({"file_path":"$PLANFILE","content":"# Plan\n\n1. Add the cache"})"}, {"ExitPlanMode", "{}"}});
  const std::string window = box->start("plan it", "app", "plan");
  auto requests = waitForRequests();
  ASSERT_EQ(requests.size(), 1u) << box->screen(window);
  ASSERT_TRUE(requests[0].hook->isPlan());
  ASSERT_TRUE(requests[0].hook->plan.has_value());
  EXPECT_NE(requests[0].hook->plan->find("Add the cache"), std::string::npos);
  state->respond(requests[0], c.verdict);
  ASSERT_TRUE(waitForOutcome(requests[0].id)) << box->screen(window);
  EXPECT_EQ(outcome(requests[0].id), c.outcome);
  EXPECT_TRUE(transcriptSays(c.result)) << box->screen(window);
  if (c.verdict == AppState::Verdict::deny) {
    // Still planning: the mode did not change.
    EXPECT_EQ(transcripts().find(R"("permissionMode":"default")"), std::string::npos);
    EXPECT_EQ(transcripts().find(R"("permissionMode":"auto")"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(ApproveOrKeep, RealCliPlan,
                         ::testing::Values(PlanCase{"Approve", AppState::Verdict::allow, "Plan approved", "User has approved your plan"},
                                           PlanCase{"Keep", AppState::Verdict::deny, "Planning goes on",
                                                    "Keep planning: the plan is not approved yet."}),
                         [](const auto& param) { return std::string(param.param.name); });

struct TerminalCase {
  const char* name;
  const char* keys;
  const char* transcript;  // what the transcript then says
};

class RealCliTerminal : public RealCli, public ::testing::WithParamInterface<TerminalCase> {};

// Settled in the terminal: the card says so in place and the hook leaves within a second.
TEST_P(RealCliTerminal, AnsweredInTheTerminalFirst) {
  const TerminalCase c = GetParam();
  start({kTouch});
  const std::string window = box->start("make the file");
  auto requests = waitForRequests();
  ASSERT_EQ(requests.size(), 1u) << box->screen(window);
  ASSERT_EQ(hookProcesses(), 1);
  box->keys(window, c.keys);
  ASSERT_TRUE(waitForOutcome(requests[0].id, 3000)) << box->screen(window);
  EXPECT_EQ(outcome(requests[0].id), "Answered in the terminal");
  EXPECT_TRUE(test::waitUntil([&] { return hookProcesses() == 0; }, 1000));
  EXPECT_TRUE(transcriptSays(c.transcript));
  // An answer from here now reaches nothing.
  state->respond(*request(requests[0].id), AppState::Verdict::deny);
  EXPECT_EQ(outcome(requests[0].id), "Answered in the terminal");
}

INSTANTIATE_TEST_SUITE_P(
    YesOrEscape, RealCliTerminal,
    ::testing::Values(TerminalCase{"Yes", "1", R"("tool_use_id":"toolu_0")"},
                      TerminalCase{"Escape", "Escape", "The user doesn't want to proceed"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(RealCli, AKilledClaudeTakesItsRequestAlong) {
  start({kTouch});
  const std::string window = box->start("make the file");
  auto requests = waitForRequests();
  ASSERT_EQ(requests.size(), 1u) << box->screen(window);
  const int pid = box->claudePid(window);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(waitForOutcome(requests[0].id, 3000));
  EXPECT_TRUE(test::waitUntil([&] { return hookProcesses() == 0; }, 1000));
}

// Without a panel the hook leaves the inbox file and returns at once: the dialog is Claude Code's alone.
TEST_F(RealCli, WithoutAPanelTheHookLeavesTheInboxFileAndReturns) {
  start({kTouch}, {"app"}, false);
  const std::string window = box->start("make the file");
  const std::string inbox = box->configHome() + "/quillstone/notifications";
  ASSERT_TRUE(test::waitUntil(
      [&] {
        std::error_code ec;
        return std::filesystem::exists(inbox, ec) && !std::filesystem::is_empty(inbox, ec);
      },
      60000))
      << box->screen(window);
  EXPECT_TRUE(screenSays(window, "Do you want to proceed?"));
  EXPECT_TRUE(test::waitUntil([&] { return hookProcesses() == 0; }, 1000));
}

// A panel that quits lets every waiting hook go without a word: the dialog stays in the terminal.
TEST_F(RealCli, APanelThatQuitsLeavesTheDialogInTheTerminal) {
  start({kTouch});
  const std::string window = box->start("make the file");
  ASSERT_EQ(waitForRequests().size(), 1u) << box->screen(window);
  engine.reset();
  channel.reset();
  EXPECT_TRUE(test::waitUntil([&] { return hookProcesses() == 0; }, 1000));
  test::spin(1000);
  EXPECT_NE(box->screen(window).find("Do you want to proceed?"), std::string::npos) << box->screen(window);
  EXPECT_FALSE(test::exists(box->project() + "/ran.txt"));
  // The terminal still answers it.
  box->keys(window, "1");
  EXPECT_TRUE(test::waitUntil([&] { return test::exists(box->project() + "/ran.txt"); }, 10000));
}

// Two sessions in one folder, and four asking at once: each request has its
// card, and each answer reaches its own session only.
TEST_F(RealCli, SeveralSessionsAskingAtOnceEachGetTheirOwnAnswer) {
  start({kTouch}, {"app", "api", "web"});
  const std::vector<std::string> folders = {"app", "app", "api", "web"};
  std::vector<std::string> windows;
  for (const auto& f : folders) windows.push_back(box->start("make the file", f));
  auto requests = waitForRequests(4);
  ASSERT_EQ(requests.size(), 4u);
  std::set<std::string> sessions;
  for (const auto& r : requests) sessions.insert(r.sessionId);
  EXPECT_EQ(sessions.size(), 4u);
  // Deny the first of the shared folder's two, allow the rest.
  std::string denied;
  for (const auto& r : requests)
    if (r.hook->cwd == box->project("app") && denied.empty()) denied = r.sessionId;
  for (const auto& r : requests) state->respond(r, r.sessionId == denied ? AppState::Verdict::deny : AppState::Verdict::allow);
  for (const auto& r : requests) EXPECT_TRUE(waitForOutcome(r.id)) << r.sessionId;
  for (const auto& r : requests) EXPECT_EQ(outcome(r.id), r.sessionId == denied ? "Denied" : "Allowed") << r.sessionId;
  EXPECT_TRUE(test::waitUntil([&] { return test::exists(box->project("api") + "/ran.txt"); }, 10000));
  EXPECT_TRUE(test::exists(box->project("web") + "/ran.txt"));
  EXPECT_TRUE(test::exists(box->project("app") + "/ran.txt")) << "the allowed one of the shared folder ran";
  // The denied session's transcript, and only it, holds the refusal.
  int refusals = 0;
  for (const auto& path : box->transcripts()) {
    const std::string text = test::readFile(path);
    if (text.find("Denied from Quillstone") == std::string::npos) continue;
    ++refusals;
    EXPECT_NE(path.find(denied), std::string::npos) << path;
  }
  EXPECT_EQ(refusals, 1);
}

}  // namespace
}  // namespace qs
