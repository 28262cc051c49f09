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
  EXPECT_EQ(card.moreOptions()->text(), "+2 more options — show them");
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
      {0, ""}, {3, ""}, {4, ""}, {5, "+1 more option — show it"}, {9, "+5 more options — show them"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(AskCard::moreOptionsText(count), text) << count;
  // A click on it shows every option on the card.
  test::ScriptedState h;
  SessionInfo s = asking({"a", "b", "c", "d", "e", "f"});
  h.state.setSessions({s});
  AskCard card(h.state, s, *s.ask);
  test::showAt(card, 560);
  ASSERT_EQ(card.optionButtons().size(), 4u);
  QTest::mouseClick(card.moreOptions(), Qt::LeftButton);
  test::settle();
  EXPECT_EQ(card.optionButtons().size(), 6u);
  EXPECT_TRUE(card.moreOptions()->isHidden());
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
  QTest::qWait(ApproveCard::kSettleMs + 50);  // a new card takes no click at once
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

// One answer per question: a double click types one digit, and a click right
// after the question changed (another question now under the pointer) none.
TEST(AskCard, ADoubleClickAnswersOnceAndANewQuestionWaitsAMoment) {
  test::ScriptedState h;
  h.desktop.route = AnswerRoute{AnswerRoute::Kind::tmux, AnswerRoute::Reason::ok};
  h.desktop.typeResult = true;
  SessionInfo s = asking({"Redis", "SQLite"});
  s.process = terminalProcess(777);
  h.state.setSessions({s});
  AskCard card(h.state, s, *s.ask);
  test::showAt(card, 560);
  QTest::qWait(ApproveCard::kSettleMs + 50);
  QTest::mouseDClick(card.optionButtons()[1], Qt::LeftButton, {}, card.optionButtons()[1]->rect().center());
  test::click(card.optionButtons()[1]);
  EXPECT_EQ(std::count(h.desktop.calls.begin(), h.desktop.calls.end(), "typeAnswer"), 1);

  h.desktop.calls.clear();
  SessionInfo next = asking({"Yes, force-push", "No"});
  next.process = s.process;
  card.setSession(next, *next.ask);
  test::click(card.optionButtons()[0]);
  EXPECT_TRUE(h.desktop.calls.empty()) << "the click was aimed at the question before";
  QTest::qWait(ApproveCard::kSettleMs + 50);
  test::click(card.optionButtons()[0]);
  EXPECT_EQ(std::count(h.desktop.calls.begin(), h.desktop.calls.end(), "typeAnswer"), 1);
}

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

// A request through the hook with the suggestions Claude Code sent for a Bash command.
PermissionRequest hookRequest(const std::string& id, const std::string& sessionId, const std::string& tool,
                              const std::string& input, const std::string& suggestions = "[]") {
  PermissionRequest r = request(id, sessionId);
  const std::string event = R"({"hook_event_name":"PermissionRequest","session_id":")" + sessionId +
                            R"(","tool_name":")" + tool + R"(","tool_input":)" + input +
                            R"(,"permission_suggestions":)" + suggestions + "}";
  r.hook = HookRequest::parse(event, "/home/ada");
  EXPECT_TRUE(r.hook.has_value()) << event;
  return r;
}

std::vector<std::string> titles(const ApproveCard& card) {
  std::vector<std::string> out;
  for (CardButton* b : card.buttons()) out.push_back(b->title()->text().toStdString());
  return out;
}

// The buttons say what they do: only the hook can grant a suggestion, and the
// inbox cannot say "always" at all.
TEST(ApproveCard, OffersWhatItsChannelCanAnswer) {
  test::ScriptedState h;
  const std::string bash = R"({"command":"touch x"})";
  const std::string suggestions =
      R"([{"type":"addDirectories","directories":["/home/ada/work/app"],"destination":"session"},)"
      R"({"type":"setMode","mode":"acceptEdits","destination":"session"},)"
      R"({"type":"setMode","mode":"bypassPermissions","destination":"session"}])";
  struct Case {
    PermissionRequest request;
    std::vector<std::string> buttons;
    std::string hint;
  } cases[] = {
      {request("a.json", "sid-x"), {"Allow", "Deny"}, "Answers by typing into the terminal"},
      {hookRequest("hook-1", "sid-x", "Bash", bash, suggestions),
       {"Allow", "Deny", "Always allow access to ~/work/app", "Allow all edits this session"},
       "Answers through Claude Code"},
      {hookRequest("hook-2", "sid-x", "Bash", bash), {"Allow", "Deny"}, "Answers through Claude Code"},
      {hookRequest("hook-3", "sid-x", "ExitPlanMode", R"({"plan":"# Plan\n1. One"})"), {"Approve", "Keep planning"},
       "Answers through Claude Code"},
  };
  for (const Case& c : cases) {
    ApproveCard card(h.state, c.request);
    test::showAt(card, 560);
    EXPECT_EQ(titles(card), c.buttons) << c.request.id;
    EXPECT_EQ(card.hint()->text().toStdString(), c.hint) << c.request.id;
    EXPECT_EQ(card.buttons()[0]->title()->color(), Theme::accentGreen()) << c.request.id;
  }
  ApproveCard inbox(h.state, request("a.json", "sid-x"));
  test::showAt(inbox, 560);
  EXPECT_EQ(inbox.frame().caption()->text(), "Permission");
  EXPECT_EQ(inbox.message()->text(), "Claude needs your permission to use Bash");
  EXPECT_EQ(inbox.buttons()[1]->title()->color(), Theme::warningRed());
  // Equal widths, 8 points apart.
  EXPECT_EQ(inbox.buttons()[0]->width(), inbox.buttons()[1]->width());
  EXPECT_EQ(inbox.buttons()[1]->x() - inbox.buttons()[0]->geometry().right() - 1, 8);
}

// A settled request keeps its place and says what happened; it answers nothing more.
TEST(ApproveCard, ASettledRequestShowsItsOutcomeAndTakesNoClick) {
  test::ScriptedState h;
  PermissionRequest r = request("a.json", "sid-x");
  ApproveCard card(h.state, r);
  test::showAt(card, 560);
  r.outcome = "Answered in the terminal";
  card.setRequest(r);
  EXPECT_TRUE(card.buttons().empty());
  EXPECT_EQ(card.hint()->text(), "Answered in the terminal");
  EXPECT_TRUE(card.closeButton()->isHidden());
}

// A session whose terminal can be typed into, asking through the inbox (a.json).
void oneTypedRequest(test::ScriptedState& h) {
  h.desktop.canType = true;
  SessionInfo s = test::session("x", SessionStatus::waiting, h.now);
  s.process = terminalProcess(777);
  h.state.setSessions({s});
  h.state.setPermissionRequests({request("a.json", "sid-x")});
}

// A click aimed at a card that has just changed owner must not answer the newcomer.
TEST(ApproveCard, AChangedCardIgnoresClicksForAMoment) {
  test::ScriptedState h;
  oneTypedRequest(h);
  ApproveCard card(h.state, h.state.permissionRequests()[0]);
  test::showAt(card, 560);
  test::click(card.buttons()[0]);
  EXPECT_TRUE(h.desktop.calls.empty()) << "a new card takes no click at once";
  QTest::qWait(ApproveCard::kSettleMs + 50);
  test::click(card.buttons()[0]);
  EXPECT_EQ(h.desktop.calls, (std::vector<std::string>{"dismissPermission", "typeAnswer"}));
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
  EXPECT_LT(card.message()->y(), card.buttons()[0]->mapTo(&card, QPoint(0, 0)).y());

  // A request from a Notification names no tool; a session not (yet) listed shows no title.
  PermissionRequest plain = request("b.json", "sid-gone");
  card.setRequest(plain);
  EXPECT_TRUE(card.toolLabel()->isHidden());
  EXPECT_TRUE(card.sessionTitle()->isHidden());
  EXPECT_TRUE(card.projectBadge()->isHidden());
  EXPECT_EQ(card.message()->text(), "Claude needs your permission to use Bash");
}

struct InboxAnswer {
  std::size_t button;
  std::string typed;  // what the desktop was asked to type
  int option;
};

class ApproveCardButton : public ::testing::TestWithParam<InboxAnswer> {};

// Through the inbox "no" is Escape in every version of the dialog, never a digit.
TEST_P(ApproveCardButton, AnInboxRequestIsTypedAllowAsOneDenyAsEscape) {
  const InboxAnswer answer = GetParam();
  test::ScriptedState h;
  h.desktop.canType = true;
  SessionInfo s = test::session("x", SessionStatus::waiting, h.now);
  s.process = terminalProcess(777);
  h.state.setSessions({s});
  h.state.setPermissionRequests({request("a.json", "sid-x"), request("b.json", "sid-y")});

  ApproveCard card(h.state, h.state.permissionRequests()[0]);
  test::showAt(card, 560);
  QTest::qWait(ApproveCard::kSettleMs + 50);
  test::click(card.buttons()[answer.button]);
  EXPECT_EQ(h.desktop.calls, (std::vector<std::string>{"dismissPermission", answer.typed}));
  EXPECT_EQ(h.desktop.dismissed, std::vector<std::string>{"a.json"});
  EXPECT_EQ(h.desktop.typedOption, answer.option);
  // Answered, it stays in place, unclickable, saying what was done.
  ASSERT_EQ(h.state.permissionRequests().size(), 2u);
  EXPECT_EQ(h.state.permissionRequests()[0].id, "a.json");
  EXPECT_FALSE(h.state.permissionRequests()[0].answerable());
  EXPECT_EQ(h.state.permissionRequests()[1].id, "b.json");
}

INSTANTIATE_TEST_SUITE_P(AllowDeny, ApproveCardButton,
                         ::testing::Values(InboxAnswer{0, "typeAnswer", 1}, InboxAnswer{1, "pressEscape", 0}));

TEST(ApproveCard, CloseDismissesWithoutAnswering) {
  test::ScriptedState h;
  oneTypedRequest(h);
  ApproveCard card(h.state, h.state.permissionRequests()[0]);
  test::showAt(card, 560);
  EXPECT_EQ(card.closeButton()->findChild<SymbolView*>()->name(), "xmark");
  QTest::qWait(ApproveCard::kSettleMs + 50);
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

  QTest::qWait(ApproveCard::kSettleMs + 50);
  test::click(first->buttons()[1]);  // Deny
  test::settle();
  EXPECT_EQ(h.desktop.dismissed, std::vector<std::string>{"a.json"});
  // Nothing moves while the pointer may be on it: the answered card stays,
  // saying what was done (here: nothing could be typed, as the session has no
  // process), until the pointer leaves.
  ASSERT_EQ(panel.approveCards().size(), 2u);
  EXPECT_EQ(first->hint()->text(), "Not typed: answer in the terminal");
  EXPECT_TRUE(first->buttons().empty());
  h.state.hoverChanged(true);
  h.state.hoverChanged(false);
  test::settle();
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
