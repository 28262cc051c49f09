#include "app/DesktopNotifications.h"

#include <gtest/gtest.h>

#include <memory>

#include "AppTestSupport.h"
#include "app/AppState.h"
#include "platform/SoundPlayer.h"
#include "support/FakeNotifier.h"

namespace qs {
namespace {

using test::FakeDesktop;
using test::FakeNotifier;

SessionInfo session(const std::string& id, SessionStatus status) {
  SessionInfo s;
  s.id = "/projects/p/" + id + ".jsonl";
  s.sessionId = id;
  s.projectName = "proj-" + id;
  s.title = "Title " + id;
  s.status = status;
  return s;
}

SessionInfo asking(const std::string& id, std::vector<std::string> options) {
  SessionInfo s = session(id, SessionStatus::waiting);
  s.ask = AskQuestion{"Which way?", std::move(options)};
  return s;
}

PermissionRequest request(const std::string& file, const std::string& sessionId) {
  return PermissionRequest{file, sessionId, "Claude needs your permission to use Bash", 0};
}

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  Instant t = 1'750'000'000;
  FakeDesktop desktop;
  FakeNotifier notifier;
  std::vector<std::string> played;
  std::unique_ptr<SoundPlayer> sounds;
  std::unique_ptr<AppState> state;
  std::unique_ptr<DesktopNotifications> notifications;

  void make(Settings settings = {}) {
    notifications.reset();
    auto clock = [this] { return t; };
    sounds = std::make_unique<SoundPlayer>(clock, [this](const std::string& name, float) { played.push_back(name); });
    state = std::make_unique<AppState>(std::move(settings), desktop, *sounds, clock);
    notifications = std::make_unique<DesktopNotifications>(*state, notifier);
  }
  void SetUp() override { make(); }
  void scan(std::vector<SessionInfo> sessions, std::vector<PermissionRequest> permissions = {}) {
    state->applyScan(std::move(sessions), {}, std::move(permissions));
  }
  void collapse() { state->setExpanded(false); }
};

TEST_F(DesktopNotificationsTest, EachEventOnceWithItsTextsAndActions) {
  scan({session("a", SessionStatus::working), session("b", SessionStatus::working)});
  EXPECT_TRUE(notifier.shown.empty());  // the first scan only learns what is there

  scan({session("a", SessionStatus::done), asking("b", {"Yes", "No", "Later", "Never"})});
  ASSERT_EQ(notifier.shown.size(), 2u);
  const Notification& done = notifier.shown[0].notification;
  EXPECT_EQ(done.summary, "Title a");
  EXPECT_EQ(done.body, "Finished in proj-a");
  EXPECT_EQ(done.actions, (std::vector<std::pair<std::string, std::string>>{{"default", "Show"}}));
  const Notification& question = notifier.shown[1].notification;
  EXPECT_EQ(question.summary, "Title b");
  EXPECT_EQ(question.body, "Which way?");
  // At most three options become buttons.
  EXPECT_EQ(question.actions, (std::vector<std::pair<std::string, std::string>>{
                                  {"option-1", "Yes"}, {"option-2", "No"}, {"option-3", "Later"}, {"default", "Show"}}));
  EXPECT_TRUE(question.suppressSound);  // our own cue plays
  EXPECT_EQ(played, (std::vector<std::string>{"Glass", "Ping"}));

  // The same state again is no new event.
  collapse();
  scan({session("a", SessionStatus::done), asking("b", {"Yes", "No", "Later", "Never"})});
  EXPECT_EQ(notifier.shown.size(), 2u);
}

// An inbox request can only be typed: Allow is 1, Deny is Escape, and there is no Always.
TEST_F(DesktopNotificationsTest, PermissionRequestNamesItsSessionAndItsButtonsAnswerAsTheCardDoes) {
  struct Case {
    const char* action;
    std::vector<std::string> calls;
    int typed;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"allow", {"dismissPermission", "answerRoute", "typeAnswer"}, 1, true},
      {"always", {}, 0, false},
      {"deny", {"dismissPermission", "answerRoute", "pressEscape"}, 0, true},
      {"default", {"jumpToTerminal"}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    desktop = FakeDesktop();
    notifier = FakeNotifier();
    make();
    SessionInfo s = session("s", SessionStatus::waiting);
    s.process = ClaudeProcess{4242, 0, "1m", 60, "/w", "tmux", 4000, "/dev/pts/3", {}};
    s.cwd = "/w";
    scan({s}, {request("r1.json", "s")});
    ASSERT_EQ(notifier.shown.size(), 1u);
    const auto& n = notifier.shown[0].notification;
    EXPECT_EQ(n.summary, "Title s");
    EXPECT_EQ(n.body, "Claude needs your permission to use Bash");
    EXPECT_EQ(n.actions, (std::vector<std::pair<std::string, std::string>>{
                             {"allow", "Allow"}, {"deny", "Deny"}, {"default", "Show"}}));
    EXPECT_EQ(n.urgency, Notification::Urgency::critical);
    desktop.calls.clear();
    notifier.invoke(notifier.shown[0].handle, c.action);
    EXPECT_EQ(desktop.calls, c.calls);
    EXPECT_EQ(desktop.typedOption, c.typed);
    // Answered: the request left the list, so its notification is withdrawn.
    if (c.answered) { EXPECT_EQ(notifier.closed, std::vector<Notifier::Handle>{notifier.shown[0].handle}); }
  }
}

TEST_F(DesktopNotificationsTest, QuestionButtonTypesItsDigitAndTheAnswerWithdrawsIt) {
  scan({session("q", SessionStatus::working)});
  SessionInfo s = asking("q", {"Yes", "No"});
  s.process = ClaudeProcess{4242, 0, "1m", 60, "/w", "tmux", 4000, "/dev/pts/3", {}};
  scan({s});
  ASSERT_EQ(notifier.shown.size(), 1u);
  notifier.invoke(notifier.shown[0].handle, "option-2");
  EXPECT_EQ(desktop.typedOption, 2);
  notifier.invoke(notifier.shown[0].handle, "option-9");  // no such button: nothing typed
  EXPECT_EQ(desktop.typedOption, 2);
  EXPECT_TRUE(notifier.closed.empty());
  // The next scan sees the question answered in the terminal.
  SessionInfo answered = s;
  answered.ask.reset();
  answered.status = SessionStatus::working;
  scan({answered});
  EXPECT_EQ(notifier.closed, std::vector<Notifier::Handle>{notifier.shown[0].handle});
  EXPECT_TRUE(notifications->shownSessions().empty());
}

// A request never hides behind another event of its session: each has its own notification.
TEST_F(DesktopNotificationsTest, APermissionRequestHasANotificationOfItsOwn) {
  scan({session("s", SessionStatus::working)}, {});
  scan({asking("s", {"Yes"})}, {});
  collapse();
  scan({asking("s", {"Yes"})}, {request("r1.json", "s"), request("r2.json", "s")});
  ASSERT_EQ(notifier.shown.size(), 3u);
  EXPECT_EQ(notifier.shown[1].replaces, 0u);
  EXPECT_EQ(notifier.shown[2].replaces, 0u);
  EXPECT_TRUE(notifier.closed.empty());
  EXPECT_EQ(notifications->shownSessions(), std::set<std::string>{"s"});
}

TEST_F(DesktopNotificationsTest, WhenTheSettingAllowsIt) {
  struct Case {
    const char* name;
    Settings::Notifications when;
    bool expanded;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"collapsed, when collapsed", Settings::Notifications::whenCollapsed, false, true},
      {"expanded, when collapsed", Settings::Notifications::whenCollapsed, true, false},
      {"expanded, always", Settings::Notifications::always, true, true},
      {"collapsed, never", Settings::Notifications::never, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notifier = FakeNotifier();
    Settings settings;
    settings.notifications = c.when;
    make(settings);
    scan({session("a", SessionStatus::working)});
    state->setExpanded(c.expanded);
    scan({session("a", SessionStatus::done)}, {request("r.json", "a")});
    EXPECT_EQ(notifier.shown.size(), c.shown ? 2u : 0u);
  }
}

TEST_F(DesktopNotificationsTest, SettledElsewhereWithdrawsEvenBeforeTheServerAnswered) {
  notifier.answerAtOnce = false;
  scan({session("a", SessionStatus::working)}, {});
  scan({session("a", SessionStatus::working)}, {request("r.json", "a")});
  ASSERT_EQ(notifier.shown.size(), 1u);
  // Stale or answered in the terminal before the server named the notification.
  scan({session("a", SessionStatus::working)}, {});
  EXPECT_TRUE(notifier.closed.empty());
  notifier.answerShows();
  EXPECT_EQ(notifier.closed, std::vector<Notifier::Handle>{notifier.shown[0].handle});

  // A finished session's notification goes when the user jumps to it.
  notifier.answerAtOnce = true;
  collapse();
  scan({session("a", SessionStatus::done)}, {});
  ASSERT_EQ(notifier.shown.size(), 2u);
  notifier.invoke(notifier.shown[1].handle, "default");
  EXPECT_EQ(desktop.jumpedTo, std::vector<std::string>{"/projects/p/a.jsonl"});
  EXPECT_EQ(notifier.closed.back(), notifier.shown[1].handle);
}

TEST_F(DesktopNotificationsTest, ASessionStoppedByAnErrorSaysSoWithoutAFinishedCue) {
  scan({session("e", SessionStatus::working)});
  SessionInfo failed = session("e", SessionStatus::done);
  failed.errorText = "API Error: 500 Internal server error";
  scan({failed});
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].notification.body, "Stopped with an error: API Error: 500 Internal server error");
  EXPECT_FALSE(notifier.shown[0].notification.suppressSound);
  EXPECT_TRUE(played.empty());
  // It leaves no completion, and that is no reason to withdraw it.
  scan({failed});
  EXPECT_TRUE(notifier.closed.empty());
  EXPECT_EQ(notifications->shownSessions(), std::set<std::string>{"e"});
}

TEST_F(DesktopNotificationsTest, APermissionRequestThatNamesItsToolShowsIt) {
  scan({session("s", SessionStatus::waiting)});
  PermissionRequest r = request("r.json", "s");
  r.tool = "Bash(rm -rf build)";
  scan({session("s", SessionStatus::waiting)}, {r});
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].notification.body, "Claude needs your permission to use Bash\nBash(rm -rf build)");
}

}  // namespace
}  // namespace qs
