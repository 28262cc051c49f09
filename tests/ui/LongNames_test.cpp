// Long, right-to-left and emoji names in every part of the open panel, with
// the real cards: nothing may reach past the panel's right edge.
#include <QScrollArea>
#include <QTest>

#include "UiTestSupport.h"
#include "ui/Badge.h"
#include "ui/CardSlots.h"
#include "ui/CompactSessionRow.h"
#include "ui/ExpandedPanel.h"
#include "ui/JumpButton.h"
#include "ui/PrimarySessionRow.h"
#include "ui/TextLabel.h"

namespace qs {
namespace {

struct Names {
  const char* name;
  std::string project;
  std::string title;
  std::optional<std::string> branch;
};

void PrintTo(const Names& n, std::ostream* out) { *out << n.name; }

// 55 and 34 characters, as folders of real users are named.
const std::string k55 = "customer-portal-backend-migration-to-the-new-event-bus1";
const std::string k34 = "infrastructure-terraform-modules-x";

const Names kNames[] = {
    {"FiftyFiveCharacterFolder", k55, "Move the order service to the bus", std::nullopt},
    {"LongFolderAndBranch", k34, "Rename the VPC modules",
     "feature/very-long-branch-name-for-the-vpc-module-rename-and-cleanup"},
    {"RightToLeft", "\u05e4\u05e8\u05d5\u05d9\u05e7\u05d8-\u05d0\u05e8\u05d5\u05da-\u05de\u05d0\u05d5\u05d3-"
                    "\u05e2\u05dd-\u05e9\u05dd-\u05d1\u05e2\u05d1\u05e8\u05d9\u05ea-\u05d5\u05e2\u05d5\u05d3",
     "\u0625\u0635\u0644\u0627\u062d \u062e\u0637\u0623 \u0641\u064a \u0627\u0644\u0628\u0646\u0627\u0621 "
     "\u0645\u0639 \u0627\u062e\u062a\u0628\u0627\u0631 \u0637\u0648\u064a\u0644 \u062c\u062f\u0627",
     "\u05e2\u05e0\u05e3-\u05d0\u05e8\u05d5\u05da-\u05de\u05d0\u05d5\u05d3-\u05dc\u05d1\u05d3\u05d9\u05e7\u05d4"},
    {"Emoji", "\U0001F680-launch-\U0001F41B-bugs-\U0001F389-party-\U0001F468\u200D\U0001F469\u200D\U0001F467-family",
     "\U0001F680 Ship the \U0001F41B fix \U0001F389 before the demo \U0001F525\U0001F525\U0001F525", "\U0001F33F/leaf"},
};

class LongNames : public ::testing::TestWithParam<Names> {
 protected:
  test::StateHarness h;
  std::unique_ptr<ExpandedPanel> panel;

  SessionInfo named(const std::string& key, double at) const {
    const Names& n = GetParam();
    SessionInfo s = test::session(key, SessionStatus::working, at);
    s.projectName = n.project;
    s.title = n.title;
    s.branch = n.branch;
    s.lastPrompt = n.title + " " + n.title;
    s.activity = "Running " + n.project;
    s.contextTokens = 123456;
    ClaudeProcess p = test::process(4000 + int(key[0]), "/home/u/" + n.project);
    p.terminalName = "xfce4-terminal";
    p.terminalPid = 3000;
    s.process = p;
    return s;
  }

  void SetUp() override {
    const Names& n = GetParam();
    SessionInfo primary = named("a", h.now - 10);
    SessionInfo compact = named("b", h.now - 60);
    SessionInfo asking = named("c", h.now - 120);
    asking.ask = AskQuestion{n.title + "?", {n.project, n.title, "No"}};
    SessionInfo planning = named("d", h.now - 180);
    std::string plan = "# " + n.title + "\n\n";
    for (int i = 0; i < 30; ++i) plan += "- " + n.project + " " + n.title + "\n";
    planning.plan = plan;
    SessionInfo finished = named("e", h.now - 240);
    finished.status = SessionStatus::done;
    finished.process.reset();
    h.state.setSessions({primary, compact, asking, planning, finished});
    h.state.setRecentCompletions({{finished.sessionId, h.now - 5}});
    PermissionRequest r;
    r.id = "r1.json";
    r.sessionId = primary.sessionId;
    r.message = "Claude needs your permission to use Bash";
    r.tool = "Bash(ls /home/u/" + n.project + "/" + n.project + ")";
    r.receivedAt = h.now - 3;
    h.state.setPermissionRequests({r});
    h.state.setSelectedSessionId(compact.id);

    NotchMetrics m;
    m.screenFrame = {0, 0, 1280, 800};
    m.topY = 800;
    panel = std::make_unique<ExpandedPanel>(h.state, m, CardSlots::standard());
    panel->show();
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      panel->resize(ExpandedPanel::kWidth, panel->panelHeight());
    }
  }
};

// Every shown widget lies inside its parent and inside the panel, left to right.
TEST_P(LongNames, NothingReachesPastTheRightEdge) {
  int checked = 0;
  for (QWidget* w : panel->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(panel.get()) || w->isWindow()) continue;
    const QRect inPanel(w->mapTo(panel.get(), QPoint(0, 0)), w->size());
    EXPECT_GE(inPanel.left(), 0) << w->metaObject()->className();
    EXPECT_LE(inPanel.right(), panel->width() - 1) << w->metaObject()->className() << " " << w->objectName().toStdString();
    if (w->parentWidget() && w->parentWidget() != panel.get()) {
      EXPECT_LE(w->geometry().right(), w->parentWidget()->width() - 1)
          << w->metaObject()->className() << " inside " << w->parentWidget()->metaObject()->className();
    }
    ++checked;
  }
  EXPECT_GT(checked, 100);
  // For a person to look at: QUILLSTONE_SHOT_DIR=dir saves what was checked.
  if (const char* dir = std::getenv("QUILLSTONE_SHOT_DIR"))
    panel->listContent()->grab().save(QString::fromUtf8(dir) + "/long-names-" + GetParam().name + ".png");
  EXPECT_EQ(panel->listContent()->width(), panel->scrollArea()->viewport()->width());
}

// The badges give way; the titles keep room and still show text.
TEST_P(LongNames, BadgesElideBeforeTitles) {
  const auto entries = panel->sessionEntries();
  ASSERT_GE(entries.size(), 2u);
  auto* primary = dynamic_cast<PrimarySessionRow*>(entries[0]->row());
  auto* compact = dynamic_cast<CompactSessionRow*>(entries[1]->row());
  ASSERT_TRUE(primary && compact);
  const QString project = QString::fromStdString(GetParam().project);
  for (SessionRow* row : {static_cast<SessionRow*>(primary), static_cast<SessionRow*>(compact)}) {
    EXPECT_EQ(row->projectBadge()->text(), project);
    EXPECT_GE(row->projectBadge()->width(), std::min(Badge::kMinimumWidth, row->projectBadge()->sizeHint().width()));
    EXPECT_LE(row->jumpButton()->mapTo(panel.get(), QPoint(22, 0)).x(), panel->width());
  }
  const int natural = compact->titleLabel()->sizeHint().width();
  EXPECT_GE(compact->titleLabel()->width(), std::min(natural, CompactSessionRow::kTitleKeptWidth));
  EXPECT_FALSE(compact->titleLabel()->shownText().isEmpty());
  EXPECT_GE(primary->titleLabel()->width(), CompactSessionRow::kTitleKeptWidth);
  // The compact row has the least room: its project badge is the one cut.
  if (compact->projectBadge()->sizeHint().width() > compact->projectBadge()->width()) {
    EXPECT_TRUE(compact->projectBadge()->shownText().endsWith(QChar(0x2026)));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LongNames, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<Names>& kind) { return std::string(kind.param.name); });

}  // namespace
}  // namespace qs
