#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include "CardTestSupport.h"
#include "core/TranscriptParser.h"
#include "support/TestSupport.h"
#include "ui/Badge.h"
#include "ui/Cards.h"
#include "ui/ExpandedPanel.h"
#include "ui/InlineMarkdown.h"
#include "ui/RootView.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

namespace qs {
namespace {

SessionInfo asking(std::vector<std::string> options) {
  SessionInfo s = test::session("ask", SessionStatus::waiting, 1'800'000'000);
  s.ask = AskQuestion{"Which database should the cache use?", std::move(options)};
  return s;
}

ClaudeProcess terminalProcess(std::optional<int> terminalPid) {
  ClaudeProcess p = test::process(4242, "/src/app");
  p.terminalPid = terminalPid;
  p.terminalName = "xterm";
  return p;
}

// ---- AskCard ----------------------------------------------------------------

TEST(AskCard, ShowsHeaderQuestionAndAtMostFourOptions) {
  test::ScriptedState h;
  const SessionInfo s = asking({"Redis", "Memcached", "SQLite", "None", "Postgres", "Files"});
  AskCard card(h.state, s, *s.ask);
  test::showAt(card, 560);

  EXPECT_EQ(card.frame().caption()->text(), "Claude asks");
  EXPECT_EQ(card.frame().caption()->color(), Theme::accentCyan());
  EXPECT_EQ(card.frame().icon()->name(), "bubble.left.fill");
  EXPECT_EQ(card.frame().outline(), Theme::withOpacity(Theme::accentCyan(), 0.35));
  EXPECT_EQ(card.projectBadge()->text(), "proj-ask");
  EXPECT_EQ(card.questionLabel()->text(), "Which database should the cache use?");
  EXPECT_EQ(card.questionLabel()->textFont().weight(), QFont::DemiBold);

  ASSERT_EQ(card.optionButtons().size(), 4u);
  const char* labels[] = {"Redis", "Memcached", "SQLite", "None"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(card.optionNumber(i)->text(), QString::number(i + 1));
    EXPECT_EQ(card.optionNumber(i)->color(), Theme::accentCyan());
    EXPECT_EQ(card.optionButtons()[i]->title()->text(), labels[i]);
    EXPECT_EQ(card.optionButtons()[i]->fill(), Theme::cardBackground());
  }

  // The two left out are not left unsaid.
  EXPECT_FALSE(card.moreOptions()->isHidden());
  EXPECT_EQ(card.moreOptions()->text(), "+2 more options — answer in the terminal");
  EXPECT_GT(card.moreOptions()->y(), card.optionButtons()[3]->mapTo(&card, QPoint()).y());

  // A scan with fewer options rebuilds the buttons in place.
  SessionInfo next = s;
  next.ask->options = {"Yes", "No"};
  card.setSession(next, *next.ask);
  test::settle();
  ASSERT_EQ(card.optionButtons().size(), 2u);
  EXPECT_EQ(card.optionButtons()[1]->title()->text(), "No");
  EXPECT_TRUE(card.moreOptions()->isHidden());
}

TEST(AskCard, SaysHowManyOptionsAreLeftOut) {
  const std::pair<std::size_t, QString> cases[] = {
      {0, ""}, {3, ""}, {4, ""}, {5, "+1 more option — answer in the terminal"},
      {9, "+5 more options — answer in the terminal"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(AskCard::moreOptionsText(count), text) << count;
}

struct AnswerCase {
  const char* name;
  bool keystrokeAnswers;
  bool hasProcess;
  bool hasTerminal;
  bool exact;
  AnswerRoute route;  // what the desktop decides when it is asked
  bool typeSucceeds;
  const char* hint;
  std::vector<std::string> calls;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AskCardAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AskCardAnswer, HintAndClickFollowTheAnswerRoute) {
  const AnswerCase& c = GetParam();
  Settings settings;
  settings.keystrokeAnswers = c.keystrokeAnswers;
  test::ScriptedState h(settings);
  h.desktop.route = c.route;
  h.desktop.typeResult = c.typeSucceeds;
  SessionInfo s = asking({"Redis", "Memcached", "SQLite"});
  if (c.hasProcess) s.process = terminalProcess(c.hasTerminal ? std::optional<int>(777) : std::nullopt);
  s.processExact = c.exact;
  h.state.setSessions({s});

  AskCard card(h.state, s, *s.ask);
  test::showAt(card, 560);
  EXPECT_EQ(card.hint()->text().toStdString(), c.hint);
  test::click(card.optionButtons()[1]);
  EXPECT_EQ(h.desktop.calls, c.calls);
  if (!c.calls.empty() && c.calls[0] == "typeAnswer") { EXPECT_EQ(h.desktop.typedOption, 2); }
}

using Kind = AnswerRoute::Kind;
using Reason = AnswerRoute::Reason;
constexpr const char* kTyped = "Click an option to answer in the terminal";

INSTANTIATE_TEST_SUITE_P(
    Cases, AskCardAnswer,
    ::testing::Values(
        AnswerCase{"typed", true, true, true, true, {Kind::kitty, Reason::ok}, true, kTyped, {"typeAnswer"}},
        AnswerCase{"typingFails", true, true, true, true, {Kind::x11, Reason::ok}, false, kTyped,
                   {"typeAnswer", "jumpToTerminal"}},
        AnswerCase{"stillDeciding", true, true, true, true, {Kind::none, Reason::pending}, true, kTyped, {"typeAnswer"}},
        AnswerCase{"settingOff", false, true, true, true, {Kind::x11, Reason::ok}, true,
                   "Click an option to jump — typing answers is turned off in the settings", {"jumpToTerminal"}},
        AnswerCase{"noProcess", true, false, false, true, {Kind::x11, Reason::ok}, true,
                   "Click an option to jump — no running claude process was found",
                   {"jumpToTerminal"}},
        AnswerCase{"noTerminalPid", true, true, false, true, {Kind::x11, Reason::ok}, true,
                   "Click an option to jump — this session runs without a terminal", {"jumpToTerminal"}},
        AnswerCase{"guessedProcess", true, true, true, false, {Kind::tmux, Reason::ok}, true,
                   "Click an option to jump, then answer in the terminal — several sessions run in this folder",
                   {"jumpToTerminal"}},
        AnswerCase{"sharedWindow", true, true, true, true, {Kind::none, Reason::sharedWindow}, true,
                   "Click an option to jump, then answer in the terminal — its window may show another session",
                   {"jumpToTerminal"}},
        AnswerCase{"noRoute", true, true, true, true, {Kind::none, Reason::unsupported}, true,
                   "Click an option to jump — answering here needs tmux, screen, kitty, Konsole or X11",
                   {"jumpToTerminal"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(AskCard, EveryHintFitsTheCardUncut) {
  // At the width the tests above use, as in the panel.
  for (int r = static_cast<int>(Reason::ok); r <= static_cast<int>(Reason::background); ++r) {
    const AnswerRoute route{Kind::none, static_cast<Reason>(r)};
    test::ScriptedState h;
    h.desktop.route = route;
    SessionInfo s = asking({"A", "B"});
    s.process = terminalProcess(777);
    h.state.setSessions({s});
    AskCard card(h.state, s, *s.ask);
    test::showAt(card, 560);
    EXPECT_EQ(card.hint()->text().toStdString(), route.hint()) << r;
    EXPECT_EQ(card.hint()->shownText(), card.hint()->text()) << r;
  }
}

// ---- ApproveCard --------------------------------------------------------------

PermissionRequest request(const std::string& id, const std::string& sessionId) {
  PermissionRequest r;
  r.id = id;
  r.sessionId = sessionId;
  r.message = "Claude needs your permission to use Bash";
  r.receivedAt = 1'800'000'000;
  return r;
}

TEST(ApproveCard, ShowsMessageAndThreeButtons) {
  test::ScriptedState h;
  ApproveCard card(h.state, request("a.json", "sid-x"));
  test::showAt(card, 560);
  EXPECT_EQ(card.frame().caption()->text(), "Permission");
  EXPECT_EQ(card.frame().icon()->name(), "shield.lefthalf.filled");
  EXPECT_EQ(card.frame().outline(), Theme::withOpacity(Theme::accentOrange(), 0.4));
  EXPECT_EQ(card.message()->text(), "Claude needs your permission to use Bash");
  ASSERT_EQ(card.buttons().size(), 3u);
  const std::pair<const char*, QColor> expected[] = {
      {"Allow", Theme::accentGreen()}, {"Always", Theme::accentBlue()}, {"Deny", Theme::warningRed()}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(card.buttons()[i]->title()->text(), expected[i].first);
    EXPECT_EQ(card.buttons()[i]->title()->color(), expected[i].second);
    EXPECT_EQ(card.buttons()[i]->fill(), Theme::withOpacity(expected[i].second, 0.12));
  }
  // Equal widths, 8 points apart.
  EXPECT_EQ(card.buttons()[0]->width(), card.buttons()[2]->width());
  EXPECT_EQ(card.buttons()[1]->x() - card.buttons()[0]->geometry().right() - 1, 8);
}

// With several sessions, the card says which one asks and for what.
TEST(ApproveCard, SaysWhichSessionAsksAndForWhichTool) {
  test::ScriptedState h;
  SessionInfo asker = test::session("x", SessionStatus::waiting, h.now);
  asker.title = "Clean up the build scripts";
  h.state.setSessions({test::session("w", SessionStatus::working, h.now), asker});
  PermissionRequest r = request("a.json", "sid-x");
  r.tool = "Bash(rm -rf build)";
  ApproveCard card(h.state, r);
  test::showAt(card, 560);
  EXPECT_FALSE(card.sessionTitle()->isHidden());
  EXPECT_EQ(card.sessionTitle()->text(), "Clean up the build scripts");
  EXPECT_FALSE(card.projectBadge()->isHidden());
  EXPECT_EQ(card.projectBadge()->text(), QString::fromStdString(asker.projectName));
  EXPECT_FALSE(card.toolLabel()->isHidden());
  EXPECT_EQ(card.toolLabel()->text(), "Bash(rm -rf build)");
  EXPECT_EQ(card.toolLabel()->textFont().family(), Theme::font(11.5, QFont::Medium, true).family());
  // Header: caption, badge, then the close button at the end.
  EXPECT_LT(card.frame().caption()->x(), card.projectBadge()->x());
  EXPECT_LT(card.projectBadge()->x(), card.closeButton()->x());
  // Order under the header: who, what, the message, the buttons.
  EXPECT_LT(card.sessionTitle()->y(), card.toolLabel()->y());
  EXPECT_LT(card.toolLabel()->y(), card.message()->y());
  EXPECT_LT(card.message()->y(), card.buttons()[0]->y());

  // A request from a Notification names no tool; a session not (yet) listed shows no title.
  PermissionRequest plain = request("b.json", "sid-gone");
  card.setRequest(plain);
  EXPECT_TRUE(card.toolLabel()->isHidden());
  EXPECT_TRUE(card.sessionTitle()->isHidden());
  EXPECT_TRUE(card.projectBadge()->isHidden());
  EXPECT_EQ(card.message()->text(), "Claude needs your permission to use Bash");
}

class ApproveCardButton : public ::testing::TestWithParam<int> {};

TEST_P(ApproveCardButton, AnswersTheRequestsSessionWithItsOptionNumber) {
  const int option = GetParam();
  test::ScriptedState h;
  h.desktop.canType = true;
  SessionInfo s = test::session("x", SessionStatus::waiting, h.now);
  s.process = terminalProcess(777);
  h.state.setSessions({s});
  h.state.setPermissionRequests({request("a.json", "sid-x"), request("b.json", "sid-y")});

  ApproveCard card(h.state, h.state.permissionRequests()[0]);
  test::showAt(card, 560);
  test::click(card.buttons()[std::size_t(option - 1)]);
  EXPECT_EQ(h.desktop.calls, (std::vector<std::string>{"dismissPermission", "typeAnswer"}));
  EXPECT_EQ(h.desktop.dismissed, std::vector<std::string>{"a.json"});
  EXPECT_EQ(h.desktop.typedOption, option);
  ASSERT_EQ(h.state.permissionRequests().size(), 1u);
  EXPECT_EQ(h.state.permissionRequests()[0].id, "b.json");
}

INSTANTIATE_TEST_SUITE_P(AllowAlwaysDeny, ApproveCardButton, ::testing::Values(1, 2, 3));

TEST(ApproveCard, CloseDismissesWithoutAnswering) {
  test::ScriptedState h;
  h.desktop.canType = true;
  SessionInfo s = test::session("x", SessionStatus::waiting, h.now);
  s.process = terminalProcess(777);
  h.state.setSessions({s});
  h.state.setPermissionRequests({request("a.json", "sid-x")});
  ApproveCard card(h.state, h.state.permissionRequests()[0]);
  test::showAt(card, 560);
  EXPECT_EQ(card.closeButton()->findChild<SymbolView*>()->name(), "xmark");
  test::click(card.closeButton());
  EXPECT_EQ(h.desktop.calls, std::vector<std::string>{"dismissPermission"});
  EXPECT_TRUE(h.state.permissionRequests().empty());
}

// ---- PlanCard -------------------------------------------------------------------

std::string realPlan() {
  // The first plan of the real transcript: its first 90 lines end with it pending.
  std::string all = test::readFile(test::realFixturesDir() +
                                   "/projects/-src-deep-manifest/a7da6a22-facc-4fcd-8bab-f83c87862004.jsonl");
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (lines.size() < 90 && start < all.size()) {
    std::size_t nl = all.find('\n', start);
    if (nl == std::string::npos) nl = all.size();
    lines.emplace_back(all.data() + start, nl - start);
    start = nl + 1;
  }
  return TranscriptParser::parseLines(lines).plan.value_or("");
}

TEST(PlanCard, ShowsTheRealPlanWithItsBlocksAndScrollsPast200Points) {
  QS_REQUIRE_REAL_FIXTURES();
  const std::string plan = realPlan();
  ASSERT_NE(plan.find("# Plan: Add Tar Archive Support"), std::string::npos);
  int jumps = 0;
  SessionInfo s = test::session("p", SessionStatus::waiting, 0);
  PlanCard card(s, QString::fromStdString(plan), [&] { ++jumps; });
  test::showAt(card, 560);

  EXPECT_EQ(card.frame().caption()->text(), "Plan ready for review");
  EXPECT_EQ(card.frame().icon()->name(), "map.fill");
  EXPECT_EQ(card.frame().outline(), Theme::withOpacity(Theme::accentOrange(), 0.35));
  EXPECT_EQ(card.projectBadge()->text(), "proj-p");
  EXPECT_EQ(card.hint()->text(), "Approve in the terminal — click to jump");
  EXPECT_EQ(card.planBox()->fill(), Theme::cardBackground());

  // Headings and lists are drawn, not printed with their marks.
  const QString shown = card.planView()->document()->toPlainText();
  EXPECT_TRUE(shown.startsWith("Plan: Add Tar Archive Support\nOverview\n")) << shown.left(80).toStdString();
  EXPECT_TRUE(shown.contains("\n\u2022 .tar - plain tar archives\n"));
  EXPECT_FALSE(shown.contains("`.tar`")) << "code spans lose their backticks";

  EXPECT_EQ(card.planView()->height(), 200);
  EXPECT_GT(card.planView()->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(card.planView()->verticalScrollBar()->value(), 0) << "the plan is shown from its top";
  EXPECT_TRUE(card.planView()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(card.planView()->isReadOnly());

  // A click on the text or on the frame jumps; a drag that selects does not.
  test::click(card.planView()->viewport());
  test::click(card.hint());
  EXPECT_EQ(jumps, 2);
  QWidget* vp = card.planView()->viewport();
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(4, 6));
  QTest::mouseMove(vp, QPoint(200, 30));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(200, 30));
  EXPECT_TRUE(card.planView()->textCursor().hasSelection());
  EXPECT_EQ(jumps, 2);
}

TEST(PlanCard, ShortPlanTakesItsOwnHeight) {
  SessionInfo s = test::session("p", SessionStatus::waiting, 0);
  PlanCard card(s, "Just **one** line", [] {});
  test::showAt(card, 560);
  EXPECT_LT(card.planView()->height(), 40);
  EXPECT_GT(card.planView()->height(), 8);
  EXPECT_EQ(card.planView()->verticalScrollBar()->maximum(), 0);
}

// ---- InlineMarkdown --------------------------------------------------------------

struct MarkdownCase {
  const char* markdown;
  const char* plain;
};

void PrintTo(const MarkdownCase& c, std::ostream* os) { *os << '"' << c.markdown << '"'; }

class InlineMarkdownText : public ::testing::TestWithParam<MarkdownCase> {};

TEST_P(InlineMarkdownText, KeepsBlockSyntaxAndWhitespace) {
  auto spans = InlineMarkdown::parse(GetParam().markdown);
  ASSERT_TRUE(spans);
  QString text;
  for (const auto& s : *spans) text += s.text;
  EXPECT_EQ(text, QString::fromUtf8(GetParam().plain));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InlineMarkdownText,
    ::testing::Values(MarkdownCase{"# Heading\n## Sub", "# Heading\n## Sub"},
                      MarkdownCase{"- one\n* two\n+ three\n1. four\n2) five", "- one\n* two\n+ three\n1. four\n2) five"},
                      MarkdownCase{"> quoted\n---\nText\n===", "> quoted\n---\nText\n==="},
                      MarkdownCase{"```python\ndef f():\n    return 1\n```", "```python\ndef f():\n    return 1\n```"},
                      MarkdownCase{"a\n\n\nb\n", "a\n\n\nb\n"},
                      MarkdownCase{"    indented\n\tTabbed", "    indented\n\tTabbed"},
                      MarkdownCase{"[ref]: http://x\n<b>html</b>", "[ref]: http://x\n<b>html</b>"},
                      MarkdownCase{"Tom &amp; Jerry &#x41; \\*lit\\*", "Tom & Jerry A *lit*"},
                      MarkdownCase{"", ""}));

TEST(InlineMarkdown, AppliesInlineStyles) {
  auto spans = InlineMarkdown::parse("Use **bold**, *it*, `code`, ~~old~~ and [docs](https://e.x/y)\n**two\nlines**");
  ASSERT_TRUE(spans);
  auto find = [&](const QString& text) -> const InlineMarkdown::Span* {
    for (const auto& s : *spans)
      if (s.text == text) return &s;
    return nullptr;
  };
  ASSERT_TRUE(find("bold") && find("it") && find("code") && find("old") && find("docs") && find("two\nlines"));
  EXPECT_TRUE(find("bold")->strong);
  EXPECT_TRUE(find("it")->emphasis);
  EXPECT_TRUE(find("code")->code);
  EXPECT_TRUE(find("old")->strike);
  EXPECT_EQ(find("docs")->link, "https://e.x/y");
  EXPECT_TRUE(find("two\nlines")->strong);
  EXPECT_FALSE(find(", ")->strong);
}

TEST(InlineMarkdown, RenderedDocumentCarriesFormats) {
  QTextDocument doc;
  InlineMarkdown::render(doc, "# Title with **bold**\n  - `x`", Theme::font(11.5), Theme::textSecondary(),
                         Theme::accentBlue());
  EXPECT_EQ(doc.toPlainText(), "# Title with bold\n  - x");
  EXPECT_EQ(doc.blockCount(), 2);
  auto formatAt = [&](int position) {
    QTextCursor c(&doc);
    c.setPosition(position + 1);
    return c.charFormat();
  };
  EXPECT_EQ(formatAt(13).fontWeight(), QFont::Bold);
  EXPECT_NE(formatAt(2).fontWeight(), QFont::Bold);
  EXPECT_EQ(formatAt(2).foreground().color(), Theme::textSecondary());
  EXPECT_TRUE(formatAt(22).fontFixedPitch());
}

// ---- CompletionCard --------------------------------------------------------------

TEST(CompletionCard, ShowsTheFinishedSessionAndJumpsOnClick) {
  test::ScriptedState h;
  SessionInfo s = test::session("d", SessionStatus::done, h.now);
  h.state.setSessions({s});
  h.state.setRecentCompletions({{s.sessionId, h.now - 5}});
  CompletionCard card(h.state, s);
  test::showAt(card, 560);
  EXPECT_EQ(card.titleLabel()->text(), "Title d");
  EXPECT_EQ(card.titleLabel()->textFont().weight(), QFont::DemiBold);
  EXPECT_EQ(card.subtitle()->text(), "Finished — click to jump");
  EXPECT_EQ(card.subtitle()->color(), Theme::accentGreen());
  EXPECT_EQ(card.projectBadge()->text(), "proj-d");
  EXPECT_EQ(card.fill(), Theme::withOpacity(Theme::accentGreen(), 0.10));
  test::click(card.subtitle());
  EXPECT_EQ(h.desktop.calls, std::vector<std::string>{"jumpToTerminal"});
  EXPECT_TRUE(h.state.recentCompletions().empty());
}

// ---- In the panel ----------------------------------------------------------------

NotchMetrics screen() {
  NotchMetrics m;
  m.screenFrame = {0, 0, 1280, 800};
  m.topY = 800;
  return m;
}

TEST(CardsInPanel, StandardSlotsHoldTheCardsAndARespondedRequestLeaves) {
  test::ScriptedState h;
  SessionInfo s = asking({"A", "B"});
  SessionInfo planner = test::session("plan", SessionStatus::idle, h.now - 50);
  planner.plan = "Step *one*";
  h.state.setSessions({s, planner});
  h.state.setPermissionRequests({request("a.json", "sid-ask"), request("b.json", "sid-ask")});
  ExpandedPanel panel(h.state, screen());
  panel.resize(ExpandedPanel::kWidth, panel.panelHeight());
  panel.show();
  test::settle();

  ASSERT_NE(qobject_cast<AskCard*>(panel.askCard()), nullptr);
  ASSERT_NE(qobject_cast<PlanCard*>(panel.planCard()), nullptr);
  ASSERT_EQ(panel.approveCards().size(), 2u);
  auto* first = qobject_cast<ApproveCard*>(panel.approveCards()[0]);
  ASSERT_NE(first, nullptr);
  QWidget* kept = panel.approveCards()[1];

  test::click(first->buttons()[2]);  // Deny
  test::settle();
  EXPECT_EQ(h.desktop.dismissed, std::vector<std::string>{"a.json"});
  ASSERT_EQ(panel.approveCards().size(), 1u);
  EXPECT_EQ(panel.approveCards()[0], kept) << "the other card is kept, not rebuilt";

  // The plan card's jump goes to the planning session.
  h.desktop.calls.clear();
  test::click(qobject_cast<PlanCard*>(panel.planCard())->hint());
  EXPECT_EQ(h.desktop.calls, std::vector<std::string>{"jumpToTerminal"});
}

// Whether an answer can be typed is a question to the window system (and
// tmux): a folded panel must not ask it at every scan.
TEST(CardsInPanel, TheQuestionHintAsksTheDesktopOnlyWhileTheCardShows) {
  test::ScriptedState h;
  h.desktop.recordQueries = true;
  h.desktop.canType = true;
  SessionInfo s = asking({"A", "B"});
  s.process = terminalProcess(777);
  RootView root(h.state, screen());
  root.resize(700, 600);
  root.show();
  test::settle();
  auto queries = [&] { return std::count(h.desktop.calls.begin(), h.desktop.calls.end(), "answerRoute"); };

  for (int scan = 0; scan < 3; ++scan) {
    s.process->cpuPercent = scan;
    h.state.applyScan({s}, {}, {});
    test::settle();
  }
  ASSERT_NE(root.expandedPanel()->askCard(), nullptr);
  EXPECT_EQ(queries(), 0);

  h.state.setExpanded(true);
  test::settle();
  auto* card = qobject_cast<AskCard*>(root.expandedPanel()->askCard());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisible());
  EXPECT_EQ(card->hint()->text(), "Click an option to answer in the terminal");
  EXPECT_GE(queries(), 1);

  // Folded again, a new answer route shows at the next unfolding.
  h.state.setExpanded(false);
  test::settle();
  const auto before = queries();
  h.desktop.canType = false;
  s.process->cpuPercent = 9;
  h.state.applyScan({s}, {}, {});
  test::settle();
  EXPECT_EQ(queries(), before);
  h.state.setExpanded(true);
  test::settle();
  EXPECT_EQ(card->hint()->text(), AskCard::hintText({AnswerRoute::Kind::none, AnswerRoute::Reason::unsupported}));

  // Open, scans that change only the CPU share ask no more; another terminal does.
  const auto open = queries();
  for (int scan = 0; scan < 3; ++scan) {
    s.process->cpuPercent = 20 + scan;
    h.state.applyScan({s}, {}, {});
    test::settle();
  }
  EXPECT_EQ(queries(), open);
  h.desktop.canType = true;
  s.process->terminalPid = 778;
  h.state.applyScan({s}, {}, {});
  test::settle();
  EXPECT_GT(queries(), open);
  EXPECT_EQ(card->hint()->text(), AskCard::hintText({AnswerRoute::Kind::x11, AnswerRoute::Reason::ok}));
}

}  // namespace
}  // namespace qs
