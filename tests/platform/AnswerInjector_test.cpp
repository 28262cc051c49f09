#include <gtest/gtest.h>

#include "platform/AnswerInjector.h"
#include "platform/TerminalNavigator.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/ProcInfo.h"
#include "platform/linux/SessionRoute.h"
#include "platform/linux/TerminalEnv.h"
#include "support/MainLoop.h"
#include "support/TestSupport.h"
#include "TerminalFixtures.h"

namespace qs {
namespace {

using test::Terminal;
using test::XProbe;

class AnswerInjectorTest : public test::SharedXSuite {
 protected:
  void SetUp() override {
    SharedXSuite::SetUp();
    if (IsSkipped()) return;
    static int counter = 0;
    std::string name = std::to_string(++counter);
    a_ = std::make_unique<Terminal>(server_->display(), temp_->path(), "a" + name, "session — project-a");
    b_ = std::make_unique<Terminal>(server_->display(), temp_->path(), "b" + name, "other — project-b");
    ASSERT_TRUE(a_->ready(*probe_));
    ASSERT_TRUE(b_->ready(*probe_));
    // Start with the other terminal in front, as when the user works elsewhere.
    probe_->focus(b_->window());
    ASSERT_TRUE(test::waitFor([&] { return probe_->focused(b_->window()); }));
  }

  void TearDown() override {
    a_.reset();
    b_.reset();
    SharedXSuite::TearDown();
  }

  struct Finish {
    bool called = false;
    bool typed = false;
  };

  // Answers and runs the main loop until the scheduled key press has been decided.
  bool answerAndWait(int option, const ClaudeProcess& process) {
    auto finish = std::make_shared<Finish>();
    auto outcome = AnswerInjector::answer(option, process, [finish](bool typed) {
      finish->called = true;
      finish->typed = typed;
    });
    EXPECT_EQ(outcome, AnswerInjector::Outcome::scheduled);
    EXPECT_TRUE(loop_.runUntil([&] { return finish->called; }));
    return finish->typed;
  }

  std::unique_ptr<Terminal> a_, b_;
  test::MainLoop loop_;
};

TEST_F(AnswerInjectorTest, DigitArrivesInTheSessionsTerminalOnly) {
  EXPECT_TRUE(answerAndWait(3, a_->process()));
  EXPECT_TRUE(test::waitFor([&] { return a_->typed() == "3"; })) << a_->typed();
  EXPECT_TRUE(probe_->focused(a_->window()));
  EXPECT_EQ(b_->typed(), "");
}

TEST_F(AnswerInjectorTest, EscapeArrivesInTheSessionsTerminalOnly) {
  auto finish = std::make_shared<Finish>();
  ASSERT_EQ(AnswerInjector::press(AnswerInjector::Keystroke::escape(), a_->process(),
                                  [finish](bool typed) {
                                    finish->called = true;
                                    finish->typed = typed;
                                  }),
            AnswerInjector::Outcome::scheduled);
  ASSERT_TRUE(loop_.runUntil([&] { return finish->called; }));
  EXPECT_TRUE(finish->typed);
  EXPECT_TRUE(test::waitFor([&] { return a_->typed() == "\x1b"; })) << a_->typed();
  EXPECT_EQ(b_->typed(), "");
}

TEST_F(AnswerInjectorTest, APidThatNoLongerRunsTheScannedClaudeIsNotTypedInto) {
  const auto start = ProcInfo::startTime(a_->claudePid());
  ASSERT_TRUE(start.has_value());
  test::Child sleeper({"sleep", "30"});
  struct Case {
    const char* what;
    pid_t pid;
    std::optional<std::uint64_t> startTime;
    bool same;
  };
  const Case cases[] = {
      {"the scanned process", a_->claudePid(), *start, true},
      {"no start time known", a_->claudePid(), std::nullopt, true},
      {"another start: the pid was handed on", a_->claudePid(), *start + 1, false},
      {"another program's name", sleeper.pid(), ProcInfo::startTime(sleeper.pid()), false},
  };
  for (const auto& c : cases) {
    ClaudeProcess p = a_->process();
    p.pid = c.pid;
    p.startTime = c.startTime;
    EXPECT_EQ(AnswerInjector::isStillTheProcess(p), c.same) << c.what;
    if (!c.same) {
      EXPECT_EQ(AnswerInjector::answer(1, p), AnswerInjector::Outcome::refused) << c.what;
    }
  }
  EXPECT_EQ(loop_.pending(), 0u);
  EXPECT_TRUE(probe_->focused(b_->window()));
  EXPECT_EQ(a_->typed() + b_->typed(), "");
}

TEST_F(AnswerInjectorTest, FrenchLayoutStillTypesDigits) {
  // On AZERTY the digits need Shift; the unshifted keys give & é " ' ( - è _ ç.
  ASSERT_EQ(test::run({"setxkbmap", "-display", server_->display(), "fr"}).status, 0);
  for (int option : {1, 5, 9}) EXPECT_TRUE(answerAndWait(option, a_->process()));
  test::run({"setxkbmap", "-display", server_->display(), "us"});
  EXPECT_TRUE(test::waitFor([&] { return a_->typed() == "159"; })) << a_->typed();
  EXPECT_EQ(b_->typed(), "");
}

TEST_F(AnswerInjectorTest, NothingIsTypedWhenTheFocusWentElsewhere) {
  auto finish = std::make_shared<Finish>();
  auto outcome = AnswerInjector::answer(4, a_->process(), [finish](bool typed) {
    finish->called = true;
    finish->typed = typed;
  });
  ASSERT_EQ(outcome, AnswerInjector::Outcome::scheduled);
  // The activation takes effect, then the user clicks into the other terminal
  // before the key press is due.
  ASSERT_TRUE(test::waitFor([&] { return probe_->focused(a_->window()); }));
  probe_->focus(b_->window());
  ASSERT_TRUE(test::waitFor([&] { return probe_->focused(b_->window()); }));

  ASSERT_TRUE(loop_.runUntil([&] { return finish->called; }));
  EXPECT_FALSE(finish->typed);
  EXPECT_EQ(a_->typed(), "");
  EXPECT_EQ(b_->typed(), "");
}

TEST_F(AnswerInjectorTest, RefusedOptionsDoNothing) {
  for (int option : {0, 10, -1, 100}) {
    bool called = false;
    EXPECT_EQ(AnswerInjector::answer(option, a_->process(), [&](bool) { called = true; }),
              AnswerInjector::Outcome::refused)
        << option;
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(loop_.pending(), 0u);
  EXPECT_TRUE(probe_->focused(b_->window()));
  EXPECT_EQ(a_->typed(), "");
}

TEST_F(AnswerInjectorTest, NoTerminalOrNoDisplayIsRefused) {
  ClaudeProcess noTerminal = a_->process();
  noTerminal.terminalPid.reset();
  EXPECT_EQ(AnswerInjector::answer(2, noTerminal), AnswerInjector::Outcome::refused);

  test::Child gone({"true"});
  test::waitFor([&] { return !gone.running(); });
  ClaudeProcess exited = a_->process();
  exited.terminalPid = gone.pid();
  EXPECT_EQ(AnswerInjector::answer(2, exited), AnswerInjector::Outcome::refused);

  {
    test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    EXPECT_EQ(AnswerInjector::answer(2, a_->process()), AnswerInjector::Outcome::refused);
    EXPECT_FALSE(AnswerInjector::canTypeAnswer(test::sessionWith(a_->process(), std::nullopt)));
  }
  EXPECT_TRUE(AnswerInjector::canTypeAnswer(test::sessionWith(a_->process(), std::nullopt)));
  EXPECT_EQ(loop_.pending(), 0u);
  EXPECT_EQ(a_->typed(), "");
}

TEST_F(AnswerInjectorTest, TerminalWithoutAnyWindowCannotBeTypedInto) {
  // A process of ours that owns no window and whose ancestors own none either,
  // and a stand-in whose environment names no window.
  Terminal bare(server_->display(), temp_->path(), "bare", "bare", {}, {"env", "-u", "WINDOWID"});
  ASSERT_TRUE(bare.ready(*probe_));
  test::Child sleeper({"sleep", "30"});
  ClaudeProcess p = bare.process();
  p.terminalPid = sleeper.pid();
  EXPECT_FALSE(AnswerInjector::canTypeAnswer(test::sessionWith(p, std::nullopt)));
  EXPECT_EQ(AnswerInjector::route(test::sessionWith(p, std::nullopt)).reason, AnswerRoute::Reason::unsupported);
  EXPECT_EQ(AnswerInjector::answer(1, p), AnswerInjector::Outcome::refused);
  EXPECT_EQ(bare.typed(), "");
}

TEST_F(AnswerInjectorTest, WindowIdFindsTheTerminalWhereTheTerminalPidOwnsNoWindow) {
  // The scan's terminal pid is wrong, but the stand-in's WINDOWID names its
  // xterm, an ancestor of it.
  test::Child sleeper({"sleep", "30"});
  ClaudeProcess p = a_->process();
  p.terminalPid = sleeper.pid();
  EXPECT_EQ(AnswerInjector::route(test::sessionWith(p, std::nullopt)),
            (AnswerRoute{AnswerRoute::Kind::x11, AnswerRoute::Reason::ok}));
  EXPECT_TRUE(answerAndWait(6, p));
  EXPECT_TRUE(test::waitFor([&] { return a_->typed() == "6"; })) << a_->typed();
  EXPECT_EQ(b_->typed(), "");
}

TEST_F(AnswerInjectorTest, AStaleWindowIdOfAnotherTerminalIsNotFollowed) {
  // b's window id in c's environment (as a shell started from b and carried
  // over would have it): b's xterm is no ancestor of c's stand-in.
  Terminal c(server_->display(), temp_->path(), "stale", "stale",
             {}, {"env", "WINDOWID=" + std::to_string(b_->window())});
  ASSERT_TRUE(c.ready(*probe_));
  EXPECT_EQ(TerminalEnv::of(c.claudePid()).windowId, b_->window());
  auto route = SessionRoute::find(c.process());
  ASSERT_TRUE(route.window.has_value());
  EXPECT_EQ(*route.window, c.window());
  probe_->focus(b_->window());
  EXPECT_TRUE(answerAndWait(7, c.process()));
  EXPECT_TRUE(test::waitFor([&] { return c.typed() == "7"; })) << c.typed();
  EXPECT_EQ(b_->typed(), "");
}

TEST_F(AnswerInjectorTest, TheDesktopDecidesOffTheMainThreadAndAnswersThere) {
  LinuxDesktop desktop;
  const SessionInfo session = test::sessionWith(a_->process(), std::nullopt);
  // The first question never waits: pending, then the decision.
  const AnswerRoute first = desktop.answerRoute(session);
  EXPECT_TRUE(first.reason == AnswerRoute::Reason::pending || first.reason == AnswerRoute::Reason::ok);
  EXPECT_TRUE(test::waitFor([&] { return desktop.answerRoute(session).settled(); }));
  EXPECT_EQ(desktop.answerRoute(session), (AnswerRoute{AnswerRoute::Kind::x11, AnswerRoute::Reason::ok}));

  bool late = false;
  EXPECT_TRUE(desktop.typeAnswer(8, session, [&] { late = true; }));
  EXPECT_TRUE(loop_.runUntil([&] { return a_->typed() == "8"; })) << a_->typed();
  EXPECT_FALSE(late);

  // A guessed process is refused at once; one whose route fails later raises.
  SessionInfo guessed = session;
  guessed.processExact = false;
  EXPECT_FALSE(desktop.typeAnswer(1, guessed, [&] { late = true; }));
  Terminal bare(server_->display(), temp_->path(), "bare2", "bare2", {}, {"env", "-u", "WINDOWID"});
  ASSERT_TRUE(bare.ready(*probe_));
  test::Child sleeper({"sleep", "30"});
  ClaudeProcess windowless = bare.process();
  windowless.terminalPid = sleeper.pid();
  EXPECT_TRUE(desktop.typeAnswer(1, test::sessionWith(windowless, std::nullopt), [&] { late = true; }));
  EXPECT_TRUE(loop_.runUntil([&] { return late; }));
  EXPECT_EQ(bare.typed() + b_->typed(), "");
}

}  // namespace
}  // namespace qs
