#include "app/AppState.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include <memory>

#include "AppTestSupport.h"
#include "platform/SoundPlayer.h"

namespace qs {
namespace {

using test::FakeDesktop;
using test::spin;
using test::waitUntil;

SessionInfo session(const std::string& id, SessionStatus status, const std::string& sessionId = "") {
  SessionInfo s;
  s.id = "/projects/p/" + id + ".jsonl";
  s.sessionId = sessionId.empty() ? id : sessionId;
  s.status = status;
  s.cwd = "/work/" + id;
  return s;
}

PermissionRequest request(const std::string& id, const std::string& sessionId = "s") {
  return PermissionRequest{id, sessionId, "Permission requested", 0};
}

ClaudeProcess processWithTerminal() {
  ClaudeProcess p;
  p.pid = 4242;
  p.terminalName = "tmux";
  p.terminalPid = 4000;
  return p;
}

class AppStateTest : public ::testing::Test {
 protected:
  Instant t = 1'750'000'000;
  std::vector<std::string> played;
  FakeDesktop desktop;
  std::unique_ptr<SoundPlayer> sounds;
  std::unique_ptr<AppState> state;

  void make(Settings settings = {}) {
    auto clock = [this] { return t; };
    sounds = std::make_unique<SoundPlayer>(clock, [this](const std::string& name, float volume) {
      EXPECT_FLOAT_EQ(volume, 0.35f);
      played.push_back(name);
    });
    state = std::make_unique<AppState>(std::move(settings), desktop, *sounds, clock);
  }
  void SetUp() override { make(); }

  void scan(std::vector<SessionInfo> sessions, std::vector<PermissionRequest> permissions = {}) {
    state->applyScan(std::move(sessions), {}, std::move(permissions));
  }
  int activeCollapseTimers() const {
    int n = 0;
    for (auto* timer : state->findChildren<QTimer*>())
      if (timer->isActive()) ++n;
    return n;
  }
};

TEST_F(AppStateTest, EveryAssignmentAnnouncesEvenWhenTheValueIsEqual) {
  struct Case {
    const char* name;
    void (AppState::*signal)();
    std::function<void(AppState&)> assign;
  };
  const std::vector<Case> cases = {
      {"sessions", &AppState::sessionsChanged, [](AppState& s) { s.setSessions({}); }},
      {"orphans", &AppState::orphanProcessesChanged, [](AppState& s) { s.setOrphanProcesses({}); }},
      {"permissions", &AppState::permissionRequestsChanged, [](AppState& s) { s.setPermissionRequests({}); }},
      {"completions", &AppState::recentCompletionsChanged, [](AppState& s) { s.setRecentCompletions({}); }},
      {"usage", &AppState::usageChanged, [](AppState& s) { s.setUsage(UsageSnapshot::empty()); }},
      {"expanded", &AppState::expandedChanged, [](AppState& s) { s.setExpanded(false); }},
      {"pinned", &AppState::pinnedChanged, [](AppState& s) { s.setPinned(false); }},
      {"selection", &AppState::selectedSessionIdChanged, [](AppState& s) { s.setSelectedSessionId(std::nullopt); }},
      {"contentHeight", &AppState::contentHeightChanged, [](AppState& s) { s.setContentHeight(0); }},
      {"listContentHeight", &AppState::listContentHeightChanged, [](AppState& s) { s.setListContentHeight(0); }},
      {"prompting", &AppState::promptingSessionsChanged, [](AppState& s) { s.setPromptingSessions({}); }},
      {"promptErrors", &AppState::promptErrorsChanged, [](AppState& s) { s.setPromptErrors({}); }},
      {"editing", &AppState::editingPromptChanged, [](AppState& s) { s.setEditingPrompt(false); }},
  };
  for (const auto& c : cases) {
    QSignalSpy spy(state.get(), c.signal);
    c.assign(*state);
    c.assign(*state);
    EXPECT_EQ(spy.count(), 2) << c.name;
  }
  state->setContentHeight(212.5);
  state->setSelectedSessionId("/a.jsonl");
  EXPECT_EQ(state->contentHeight(), 212.5);
  EXPECT_EQ(state->selectedSessionId(), std::optional<std::string>("/a.jsonl"));
}

TEST_F(AppStateTest, FirstScanRecordsNothingButANewRequestSoundsAndPeeks) {
  auto asking = session("a", SessionStatus::waiting);
  asking.ask = AskQuestion{"Which?", {"x", "y"}};
  scan({session("d", SessionStatus::done), asking}, {request("r1.json")});
  EXPECT_TRUE(state->recentCompletions().empty());
  EXPECT_EQ(played, std::vector<std::string>{"Submarine"});
  EXPECT_TRUE(state->expanded());
  EXPECT_EQ(state->collapseDelay(), std::optional<double>(5.0));
  EXPECT_EQ(state->sessions().size(), 2u);
  EXPECT_EQ(state->permissionRequests().size(), 1u);
}

TEST_F(AppStateTest, FirstScanWithoutRequestsStaysCollapsed) {
  auto asking = session("a", SessionStatus::waiting);
  asking.ask = AskQuestion{"Which?", {"x"}};
  scan({session("d", SessionStatus::done), asking});
  EXPECT_TRUE(played.empty());
  EXPECT_FALSE(state->expanded());
  EXPECT_FALSE(state->collapsePending());
}

TEST_F(AppStateTest, OnlyWorkingToDoneOfAKnownSessionIsACompletion) {
  struct Case {
    SessionStatus before, after;
    bool completion;
  };
  const std::vector<Case> cases = {
      {SessionStatus::working, SessionStatus::done, true},
      {SessionStatus::waiting, SessionStatus::done, false},
      {SessionStatus::working, SessionStatus::idle, false},
      {SessionStatus::idle, SessionStatus::done, false},
      {SessionStatus::done, SessionStatus::done, false},
  };
  for (const auto& c : cases) {
    make();
    scan({session("a", c.before, "sid-a")});
    t += 2;
    // "n" is new in this scan and already done: never a completion.
    scan({session("a", c.after, "sid-a"), session("n", SessionStatus::done)});
    EXPECT_EQ(state->recentCompletions().count("sid-a"), c.completion ? 1u : 0u);
    EXPECT_EQ(state->recentCompletions().count("n"), 0u);
    EXPECT_EQ(played, c.completion ? std::vector<std::string>{"Glass"} : std::vector<std::string>{});
    EXPECT_EQ(state->expanded(), c.completion);
    if (c.completion) { EXPECT_EQ(state->recentCompletions().at("sid-a"), t); }
    played.clear();
  }
}

// A Notification rewriting the file of a PermissionRequest still pending
// keeps the richer request on screen.
TEST_F(AppStateTest, APoorerRewriteOfAPendingRequestKeepsTheRicherOne) {
  PermissionRequest rich = request("sid-a.json", "sid-a");
  rich.tool = "Bash(rm -rf build)";
  rich.receivedAt = t;
  scan({}, {rich});
  EXPECT_EQ(played, std::vector<std::string>{"Submarine"});
  PermissionRequest poor = request("sid-a.json", "sid-a");
  poor.receivedAt = t + 3;
  t += 3;
  scan({}, {poor});
  ASSERT_EQ(state->permissionRequests().size(), 1u);
  EXPECT_EQ(state->permissionRequests()[0].tool, rich.tool);
  EXPECT_EQ(state->permissionRequests()[0].receivedAt, t);
  EXPECT_EQ(played, std::vector<std::string>{"Submarine"}) << "the same request, not a new one";
  // Once answered (the file gone), a new poor request is shown as it is.
  scan({}, {});
  scan({}, {poor});
  ASSERT_EQ(state->permissionRequests().size(), 1u);
  EXPECT_FALSE(state->permissionRequests()[0].tool);
}

// A turn that ends in an API error is done, but it finished nothing.
TEST_F(AppStateTest, StoppingWithAnErrorIsNoCompletion) {
  auto failed = session("a", SessionStatus::done, "sid-a");
  failed.errorText = "API Error: 500 Internal server error";
  scan({session("a", SessionStatus::working, "sid-a")});
  t += 2;
  scan({failed});
  EXPECT_TRUE(state->recentCompletions().empty());
  EXPECT_TRUE(played.empty());
  EXPECT_FALSE(state->expanded()) << "no card to show, so no peek";
  EXPECT_TRUE(state->sessions().front().stoppedWithError());

  // A session that finished, then failed on its next turn: the old card goes.
  make();
  scan({session("b", SessionStatus::working, "sid-b")});
  t += 2;
  scan({session("b", SessionStatus::done, "sid-b")});
  ASSERT_EQ(state->recentCompletions().count("sid-b"), 1u);
  auto again = session("b", SessionStatus::done, "sid-b");
  again.errorText = "API Error: overloaded";
  t += 2;
  scan({again});
  EXPECT_EQ(state->recentCompletions().count("sid-b"), 0u);
}

TEST_F(AppStateTest, TwoCompletionsInOneScanGiveTwoEntriesAndOneGlass) {
  scan({session("a", SessionStatus::working), session("b", SessionStatus::working)});
  t += 2;
  scan({session("a", SessionStatus::done), session("b", SessionStatus::done)});
  EXPECT_EQ(state->recentCompletions().size(), 2u);
  EXPECT_EQ(played, std::vector<std::string>{"Glass"});
}

TEST_F(AppStateTest, CompletionLastsJustUnder600Seconds) {
  scan({session("a", SessionStatus::working)});
  scan({session("a", SessionStatus::done)});
  const Instant recorded = t;
  t = recorded + 599;
  scan({session("a", SessionStatus::done)});
  EXPECT_EQ(state->recentCompletions().count("a"), 1u);
  EXPECT_EQ(state->recentCompletions().at("a"), recorded);
  t = recorded + 600;
  scan({session("a", SessionStatus::done)});
  EXPECT_TRUE(state->recentCompletions().empty());
}

TEST_F(AppStateTest, SoundsOffStillRecordsAndPeeks) {
  Settings quiet;
  quiet.soundsEnabled = false;
  make(quiet);
  scan({session("a", SessionStatus::working)});
  scan({session("a", SessionStatus::done)}, {request("r.json")});
  EXPECT_EQ(state->recentCompletions().count("a"), 1u);
  EXPECT_TRUE(played.empty());
  EXPECT_TRUE(state->expanded());
}

TEST_F(AppStateTest, NewQuestionsAndPlansPing) {
  auto plain = session("a", SessionStatus::working);
  auto asking = plain;
  asking.status = SessionStatus::waiting;
  asking.ask = AskQuestion{"Pick", {"1", "2"}};
  auto planning = plain;
  planning.status = SessionStatus::waiting;
  planning.plan = "# Plan";

  scan({plain});
  scan({asking});
  EXPECT_EQ(played, std::vector<std::string>{"Ping"});
  EXPECT_TRUE(state->expanded());

  // A question that was already there is not new.
  t += 10;
  state->setExpanded(false);
  scan({asking});
  EXPECT_EQ(played.size(), 1u);
  EXPECT_FALSE(state->expanded());

  scan({plain});
  scan({planning});
  EXPECT_EQ(played, (std::vector<std::string>{"Ping", "Ping"}));
  EXPECT_TRUE(state->expanded());
}

TEST_F(AppStateTest, OnlyUnseenRequestsSoundSubmarine) {
  scan({}, {request("r1.json")});
  ASSERT_EQ(played, std::vector<std::string>{"Submarine"});
  state->setExpanded(false);
  state->setRecentCompletions({});
  t += 10;
  // Same request again, one gone: no event.
  scan({}, {request("r1.json")});
  scan({}, {});
  EXPECT_EQ(played.size(), 1u);
  EXPECT_FALSE(state->expanded());
  // The inbox list replaces the old one wholesale.
  scan({}, {request("r3.json"), request("r2.json")});
  EXPECT_EQ(played.size(), 2u);
  ASSERT_EQ(state->permissionRequests().size(), 2u);
  EXPECT_EQ(state->permissionRequests()[0].id, "r3.json");
}

TEST_F(AppStateTest, ApplyScanPublishesInOrder) {
  std::vector<std::string> order;
  QObject::connect(state.get(), &AppState::recentCompletionsChanged, [&] { order.push_back("completions"); });
  QObject::connect(state.get(), &AppState::sessionsChanged, [&] { order.push_back("sessions"); });
  QObject::connect(state.get(), &AppState::orphanProcessesChanged, [&] { order.push_back("orphans"); });
  QObject::connect(state.get(), &AppState::permissionRequestsChanged, [&] { order.push_back("permissions"); });
  QObject::connect(state.get(), &AppState::expandedChanged, [&] { order.push_back("expanded"); });
  ClaudeProcess orphan;
  orphan.pid = 7;
  state->applyScan({session("a", SessionStatus::idle)}, {orphan}, {request("r.json")});
  EXPECT_EQ(order, (std::vector<std::string>{"completions", "sessions", "orphans", "permissions", "expanded"}));
  EXPECT_EQ(state->orphanProcesses(), std::vector<ClaudeProcess>{orphan});
}

TEST_F(AppStateTest, PeekWhileExpandedChangesNothing) {
  state->hoverChanged(true);
  QSignalSpy expanded(state.get(), &AppState::expandedChanged);
  scan({}, {request("r.json")});
  EXPECT_EQ(expanded.count(), 0);
  EXPECT_FALSE(state->collapsePending());

  // A pending hover collapse stays as it was.
  state->hoverChanged(false);
  scan({}, {request("r2.json")});
  EXPECT_EQ(state->collapseDelay(), std::optional<double>(0.35));
}

TEST_F(AppStateTest, HoverOpensAndLeavingCollapsesAfterTheDelay) {
  state->setSelectedSessionId("/x.jsonl");
  state->hoverChanged(true);
  EXPECT_TRUE(state->expanded());
  EXPECT_FALSE(state->collapsePending());

  std::vector<std::string> order;
  QObject::connect(state.get(), &AppState::expandedChanged, [&] { order.push_back("expanded"); });
  QObject::connect(state.get(), &AppState::selectedSessionIdChanged, [&] { order.push_back("selection"); });
  state->hoverChanged(false);
  EXPECT_TRUE(state->expanded());
  EXPECT_EQ(state->collapseDelay(), std::optional<double>(0.35));
  ASSERT_TRUE(waitUntil([&] { return !state->expanded(); }, 3000));
  EXPECT_FALSE(state->selectedSessionId());
  EXPECT_EQ(order, (std::vector<std::string>{"expanded", "selection"}));
  EXPECT_FALSE(state->collapsePending());
}

TEST_F(AppStateTest, ThingsThatKeepThePanelOpenAfterLeaving) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> before;  // before the pointer leaves
    std::function<void(AppState&)> during;  // within the delay
  };
  auto none = [](AppState&) {};
  const std::vector<Case> cases = {
      {"re-entered", none, [](AppState& s) { s.hoverChanged(true); }},
      {"editing", [](AppState& s) { s.setEditingPrompt(true); }, none},
      {"editing starts", none, [](AppState& s) { s.setEditingPrompt(true); }},
      {"pinned", [](AppState& s) { s.togglePin(); }, none},
      {"pinned within the delay", none, [](AppState& s) { s.togglePin(); }},
  };
  // One state per case, all waiting through the same delay.
  std::vector<std::unique_ptr<AppState>> states;
  for (const auto& c : cases) {
    auto& s = *states.emplace_back(std::make_unique<AppState>(Settings{}, desktop, *sounds));
    s.setSelectedSessionId("/x.jsonl");
    s.hoverChanged(true);
    c.before(s);
    s.hoverChanged(false);
    c.during(s);
  }
  spin(600);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(states[i]->expanded()) << cases[i].name;
    EXPECT_EQ(states[i]->selectedSessionId(), std::optional<std::string>("/x.jsonl")) << cases[i].name;
  }
}

// Leaving while editing holds the collapse back; once the edit ends, only a
// pointer still inside or a pin keeps the panel open.
TEST_F(AppStateTest, HowAnEditEndsDecidesWhetherThePanelCollapses) {
  struct Case {
    const char* name;
    bool pointerInside;
    bool pinned;
    bool collapses;
  };
  const std::vector<Case> cases = {
      {"pointer outside, not pinned", false, false, true},
      {"pointer inside, not pinned", true, false, false},
      {"pointer outside, pinned", false, true, false},
      {"pointer inside, pinned", true, true, false},
  };
  std::vector<std::unique_ptr<AppState>> states;
  for (const auto& c : cases) {
    auto& s = *states.emplace_back(std::make_unique<AppState>(Settings{}, desktop, *sounds));
    s.setSelectedSessionId("/x.jsonl");
    s.hoverChanged(true);
    if (c.pinned) s.togglePin();
    s.setEditingPrompt(true);
    s.hoverChanged(false);  // the pointer goes to the other window to click it
    EXPECT_FALSE(s.collapsePending()) << c.name;
    if (c.pointerInside) s.hoverChanged(true);
    s.setEditingPrompt(false);
    EXPECT_EQ(s.collapseDelay(), c.collapses ? std::optional<double>(0.35) : std::nullopt) << c.name;
  }
  spin(600);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(states[i]->expanded(), !cases[i].collapses) << cases[i].name;
    EXPECT_EQ(states[i]->selectedSessionId().has_value(), !cases[i].collapses) << cases[i].name;
  }

  // An edit that ends while the panel is already closed schedules nothing, and
  // a repeated "not editing" is no end of an edit.
  auto& closed = *states.emplace_back(std::make_unique<AppState>(Settings{}, desktop, *sounds));
  closed.setEditingPrompt(true);
  closed.setEditingPrompt(false);
  EXPECT_FALSE(closed.collapsePending());
  closed.hoverChanged(true);
  closed.hoverChanged(false);
  closed.hoverChanged(true);
  closed.setEditingPrompt(false);
  EXPECT_FALSE(closed.collapsePending());
}

TEST_F(AppStateTest, AtMostOneCollapseIsPending) {
  state->hoverChanged(true);
  state->hoverChanged(false);
  state->hoverChanged(false);
  state->setExpanded(false);
  scan({}, {request("r.json")});  // peek: cancels the hover collapse, schedules its own
  EXPECT_EQ(activeCollapseTimers(), 1);
  EXPECT_EQ(state->collapseDelay(), std::optional<double>(5.0));
  state->hoverChanged(true);
  EXPECT_EQ(activeCollapseTimers(), 0);
}

TEST_F(AppStateTest, PinTransitions) {
  state->togglePin();  // collapsed -> held
  EXPECT_TRUE(state->pinned());
  EXPECT_TRUE(state->expanded());
  state->hoverChanged(false);  // held, pointer leaves -> held
  EXPECT_FALSE(state->collapsePending());
  state->togglePin();  // held -> open, until the next exit
  EXPECT_FALSE(state->pinned());
  EXPECT_TRUE(state->expanded());
  EXPECT_FALSE(state->collapsePending());
  state->hoverChanged(false);
  EXPECT_EQ(state->collapseDelay(), std::optional<double>(0.35));

  make();
  state->hoverChanged(true);
  state->togglePin();  // open -> held
  EXPECT_TRUE(state->pinned());
  EXPECT_TRUE(state->expanded());
}

TEST_F(AppStateTest, ToggleSelection) {
  state->toggleSelection("/a.jsonl");
  EXPECT_EQ(state->selectedSessionId(), std::optional<std::string>("/a.jsonl"));
  state->toggleSelection("/b.jsonl");
  EXPECT_EQ(state->selectedSessionId(), std::optional<std::string>("/b.jsonl"));
  state->toggleSelection("/b.jsonl");
  EXPECT_FALSE(state->selectedSessionId());
}

// Only the session's own terminal: a miss is said, never made up for with another window.
TEST_F(AppStateTest, JumpRaisesTheSessionsOwnTerminalOrSaysItWasNotFound) {
  for (bool found : {true, false}) {
    desktop = FakeDesktop{};
    desktop.jumpResult = found;
    make();
    std::vector<std::string> notices;
    QObject::connect(state.get(), &AppState::notice, [&](const std::string& text) { notices.push_back(text); });
    auto a = session("a", SessionStatus::working);
    scan({a});
    a.status = SessionStatus::done;
    scan({a, session("b", SessionStatus::done)});
    state->setRecentCompletions({{"a", t}, {"b", t}});
    desktop.calls.clear();
    state->jump(a);
    EXPECT_EQ(desktop.calls, std::vector<std::string>{"jumpToTerminal"}) << found;
    EXPECT_EQ(state->recentCompletions().count("a"), 0u);
    EXPECT_EQ(state->recentCompletions().count("b"), 1u);
    if (found) {
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find("was not found"), std::string::npos) << notices[0];
    }
  }
}

TEST_F(AppStateTest, JumpSpeaksOnlyWhenTheDesktopReportsAndNotAtAllOnceTheStateIsGone) {
  desktop.holdCompletions = true;
  desktop.jumpResult = false;
  auto a = session("a", SessionStatus::done);
  scan({a});
  std::vector<std::string> notices;
  QObject::connect(state.get(), &AppState::notice, [&](const std::string& text) { notices.push_back(text); });
  state->jump(a);
  EXPECT_TRUE(notices.empty()) << "the navigator is still at work";
  ASSERT_TRUE(desktop.completeHeld());
  EXPECT_EQ(notices.size(), 1u);
  state->jump(a);
  state.reset();
  EXPECT_TRUE(desktop.completeHeld());  // reported after the state is gone: nothing happens
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(AppStateTest, AnswerTypesOnlyWhenARouteExistsElseJumps) {
  struct Case {
    const char* name;
    bool keystrokes, process, terminalPid, canType, typed;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"typed", true, true, true, true, true, {"answerRoute", "typeAnswer"}},
      {"typing failed", true, true, true, true, false, {"answerRoute", "typeAnswer", "jumpToTerminal"}},
      {"no route", true, true, true, false, true, {"answerRoute", "jumpToTerminal"}},
      {"keystrokes off", false, true, true, true, true, {"jumpToTerminal"}},
      {"no process", true, false, false, true, true, {"jumpToTerminal"}},
      {"no terminal pid", true, true, false, true, true, {"jumpToTerminal"}},
  };
  for (const auto& c : cases) {
    desktop = FakeDesktop{};
    desktop.jumpResult = true;
    desktop.canType = c.canType;
    desktop.typeResult = c.typed;
    Settings settings;
    settings.keystrokeAnswers = c.keystrokes;
    make(settings);
    auto s = session("a", SessionStatus::waiting);
    if (c.process) {
      s.process = processWithTerminal();
      if (!c.terminalPid) s.process->terminalPid.reset();
    }
    EXPECT_EQ(state->canAnswerByKeystroke(s), c.keystrokes && c.process && c.terminalPid && c.canType) << c.name;
    desktop.calls.clear();
    state->answer(3, s);
    EXPECT_EQ(desktop.calls, c.calls) << c.name;
    if (c.calls.size() > 1 && c.calls[1] == "typeAnswer") { EXPECT_EQ(desktop.typedOption, 3) << c.name; }
  }
}

TEST_F(AppStateTest, TheRouteDecisionGivesTheReasonAndAGuessedProcessIsNeverTypedInto) {
  using Kind = AnswerRoute::Kind;
  using Reason = AnswerRoute::Reason;
  auto s = session("a", SessionStatus::waiting);
  s.process = processWithTerminal();
  s.processExact = false;
  desktop.jumpResult = true;
  desktop.calls.clear();
  EXPECT_EQ(state->answerRoute(s), (AnswerRoute{Kind::none, Reason::guessedProcess}));
  state->answer(1, s);
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"jumpToTerminal"}));

  // The desktop's reason reaches the caller as it is.
  s.processExact = true;
  desktop.route = AnswerRoute{Kind::none, Reason::sharedWindow};
  EXPECT_EQ(state->answerRoute(s).reason, Reason::sharedWindow);
  EXPECT_FALSE(state->canAnswerByKeystroke(s));
  desktop.route = AnswerRoute{Kind::screen, Reason::ok};
  EXPECT_TRUE(state->canAnswerByKeystroke(s));
}

TEST_F(AppStateTest, ALateTypingFailureRaisesTheTerminalWhileTheStateLives) {
  auto s = session("a", SessionStatus::waiting);
  s.process = processWithTerminal();
  state->answer(2, s);
  ASSERT_TRUE(desktop.lateFailure);
  desktop.calls.clear();
  desktop.lateFailure();
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"jumpToTerminal"}));

  state->answer(2, s);
  auto late = desktop.lateFailure;
  state.reset();
  desktop.calls.clear();
  late();
  EXPECT_TRUE(desktop.calls.empty());
}

TEST_F(AppStateTest, RespondToPermissionDismissesThenAnswersTheFirstMatchingSession) {
  desktop.jumpResult = true;
  auto first = session("a", SessionStatus::waiting, "sid");
  first.process = processWithTerminal();
  auto second = session("b", SessionStatus::waiting, "sid");
  scan({first, second}, {request("x.json", "sid"), request("y.json", "other"), request("x.json", "sid")});
  desktop.calls.clear();
  // Passing an element of the list itself must work: the list changes under it.
  state->respondToPermission(state->permissionRequests()[0], 1);
  EXPECT_EQ(desktop.dismissed, std::vector<std::string>{"x.json"});
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"dismissPermission", "answerRoute", "typeAnswer"}));
  EXPECT_EQ(desktop.typedOption, 1);
  // The answered card stays in place, saying what was typed, until the pointer leaves.
  ASSERT_EQ(state->permissionRequests().size(), 2u);
  EXPECT_EQ(state->permissionRequests()[0].outcome, "Allow typed into the terminal");
  EXPECT_EQ(state->permissionRequests()[1].id, "y.json");
  // A key that never arrived is reported as such, and the terminal raised.
  desktop.calls.clear();
  ASSERT_TRUE(desktop.lateFailure);
  desktop.lateFailure();
  EXPECT_EQ(state->permissionRequests()[0].outcome, "Not typed: answer in the terminal");
  EXPECT_EQ(desktop.calls, std::vector<std::string>{"jumpToTerminal"});
  state->hoverChanged(true);
  state->hoverChanged(false);
  ASSERT_EQ(state->permissionRequests().size(), 1u);
  EXPECT_EQ(state->permissionRequests()[0].id, "y.json");
}

TEST_F(AppStateTest, RespondToPermissionWithoutItsSessionOnlyRemovesIt) {
  scan({session("a", SessionStatus::waiting, "sid")}, {request("x.json", "missing")});
  desktop.calls.clear();
  state->respondToPermission(request("x.json", "missing"), 3);
  EXPECT_EQ(desktop.calls, std::vector<std::string>{"dismissPermission"});
  // Nothing was typed, and the card keeps its place until the pointer leaves.
  ASSERT_EQ(state->permissionRequests().size(), 1u);
  EXPECT_EQ(state->permissionRequests()[0].outcome, "Not typed: answer in the terminal");
  state->hoverChanged(true);
  state->hoverChanged(false);
  EXPECT_TRUE(state->permissionRequests().empty());
}

TEST_F(AppStateTest, DismissPermissionRemovesFileAndEntries) {
  scan({}, {request("x.json"), request("y.json")});
  QSignalSpy spy(state.get(), &AppState::permissionRequestsChanged);
  desktop.calls.clear();
  state->dismissPermission(request("y.json"));
  EXPECT_EQ(desktop.calls, std::vector<std::string>{"dismissPermission"});
  EXPECT_EQ(desktop.dismissed, std::vector<std::string>{"y.json"});
  ASSERT_EQ(state->permissionRequests().size(), 1u);
  EXPECT_EQ(state->permissionRequests()[0].id, "x.json");
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(AppStateTest, SendPromptIgnoresBlankText) {
  QSignalSpy prompting(state.get(), &AppState::promptingSessionsChanged);
  QSignalSpy errors(state.get(), &AppState::promptErrorsChanged);
  state->sendPrompt(" \n\t \r\n\u3000", session("a", SessionStatus::idle));
  EXPECT_TRUE(desktop.calls.empty());
  EXPECT_EQ(prompting.count() + errors.count(), 0);
}

TEST_F(AppStateTest, SendPromptToARunningSessionOnlySetsTheError) {
  auto s = session("a", SessionStatus::idle);
  s.process = processWithTerminal();
  state->sendPrompt("go on", s);
  EXPECT_TRUE(desktop.calls.empty());
  EXPECT_TRUE(state->promptingSessions().empty());
  EXPECT_EQ(state->promptErrors().at(s.id), "Session is active in the terminal — prompt it there");
}

TEST_F(AppStateTest, SendPromptRunsOnePerSessionAndKeepsTheError) {
  auto s = session("a", SessionStatus::idle);
  state->setPromptErrors({{s.id, "old failure"}});
  state->sendPrompt("  add tests \n", s);
  EXPECT_EQ(desktop.calls, std::vector<std::string>{"runPrompt"});
  EXPECT_EQ(desktop.promptText, "add tests");
  EXPECT_EQ(desktop.promptSettings, state->settings());
  EXPECT_EQ(state->promptingSessions(), std::set<std::string>{s.id});
  EXPECT_TRUE(state->promptErrors().empty());

  state->sendPrompt("again", s);  // one at a time
  EXPECT_EQ(desktop.calls.size(), 1u);

  desktop.promptCompletion(std::string("claude exited with status 1"));
  EXPECT_TRUE(state->promptingSessions().empty());
  EXPECT_EQ(state->promptErrors().at(s.id), "claude exited with status 1");

  state->sendPrompt("retry", s);
  EXPECT_TRUE(state->promptErrors().empty());
  desktop.promptCompletion(std::nullopt);
  EXPECT_TRUE(state->promptingSessions().empty());
  EXPECT_TRUE(state->promptErrors().empty());
}

TEST_F(AppStateTest, SendPromptHandlesEarlyAndOrphanedCompletions) {
  auto s = session("a", SessionStatus::idle);
  desktop.completeSynchronously = std::optional<std::string>("Claude CLI not found");
  state->sendPrompt("hello", s);
  EXPECT_TRUE(state->promptingSessions().empty());
  EXPECT_EQ(state->promptErrors().at(s.id), "Claude CLI not found");

  desktop.completeSynchronously.reset();
  state->sendPrompt("hello", s);
  auto completion = desktop.promptCompletion;
  state.reset();
  completion(std::string("too late"));  // the state is gone: nothing happens
  SUCCEED();
}

}  // namespace
}  // namespace qs
