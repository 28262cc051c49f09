#include "core/SessionScanner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "core/JSONLine.h"
#include "core/TranscriptParser.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

const std::string kDone = "Done \xE2\x80\x94 click to jump";
constexpr Instant kNow = 1750000000;  // a fixed scan instant; file times are set relative to it

std::string prompt(const std::string& text, const std::string& id = "sid") {
  return R"({"type":"user","sessionId":")" + id + R"(","timestamp":"2025-03-01T12:00:00Z","message":{"content":")" +
         text + "\"}}\n";
}

// ---- make: status and fields ----

ParsedTail tailWith(std::function<void(ParsedTail&)> edit) {
  ParsedTail t;
  t.sessionId = "abc";
  t.cwd = "/home/u/work/site";
  edit(t);
  return t;
}

TEST(SessionScannerMake, Status) {
  const AskQuestion ask{"Which one?", {"A", "B"}};
  const LogEvent read{"3.0", LogEvent::Kind::tool, "Read(a.txt)", std::nullopt, std::nullopt};
  struct Case {
    const char* what;
    double age;
    ParsedTail tail;
    SessionStatus status;
    std::optional<std::string> activity;
    bool askShown;
    bool planShown;
  };
  const std::vector<Case> cases = {
      {"question 10 s ago", 10, tailWith([&](auto& t) { t.ask = ask; t.events = {read}; }), SessionStatus::waiting,
       "Asks: Which one?", true, false},
      {"question 31 min ago", 31 * 60, tailWith([&](auto& t) { t.ask = ask; }), SessionStatus::idle, std::nullopt,
       false, false},
      {"question just under 1800 s", 1799.5, tailWith([&](auto& t) { t.ask = ask; }), SessionStatus::waiting,
       "Asks: Which one?", true, false},
      {"stop after last entry, 20 s", 20, tailWith([](auto& t) { t.lastActivityEntryAt = 100; t.lastStopAt = 101; }),
       SessionStatus::done, kDone, false, false},
      {"stop at the same instant", 20, tailWith([](auto& t) { t.lastActivityEntryAt = 100; t.lastStopAt = 100; }),
       SessionStatus::done, kDone, false, false},
      {"stop without any entry time", 20, tailWith([](auto& t) { t.lastStopAt = 5; }), SessionStatus::done, kDone,
       false, false},
      {"stop, then a new prompt, 20 s", 20,
       tailWith([&](auto& t) { t.lastStopAt = 100; t.lastActivityEntryAt = 102; t.events = {read}; }),
       SessionStatus::working, "Reading a.txt", false, false},
      {"working without events", 5, tailWith([](auto&) {}), SessionStatus::working, std::nullopt, false, false},
      {"100 s, no stop", 100, tailWith([](auto&) {}), SessionStatus::done, kDone, false, false},
      {"89.9 s", 89.9, tailWith([&](auto& t) { t.events = {read}; }), SessionStatus::working, "Reading a.txt", false,
       false},
      {"exactly 90 s", 90, tailWith([](auto&) {}), SessionStatus::done, kDone, false, false},
      {"1800 s", 1800, tailWith([](auto&) {}), SessionStatus::idle, std::nullopt, false, false},
      {"stop 1800 s ago", 1800, tailWith([](auto& t) { t.lastStopAt = 1; }), SessionStatus::idle, std::nullopt, false,
       false},
      {"mtime in the future", -30, tailWith([](auto&) {}), SessionStatus::working, std::nullopt, false, false},
      {"answered question, pending plan", 10,
       tailWith([&](auto& t) { t.ask = ask; t.askAnswered = true; t.plan = "1. x"; }), SessionStatus::waiting,
       "Plan ready for review", false, true},
      {"question and plan both pending", 10, tailWith([&](auto& t) { t.ask = ask; t.plan = "1. x"; }),
       SessionStatus::waiting, "Asks: Which one?", true, true},
      {"answered plan, stop", 10,
       tailWith([](auto& t) { t.plan = "p"; t.planAnswered = true; t.lastStopAt = 9; t.lastActivityEntryAt = 8; }),
       SessionStatus::done, kDone, false, false},
      {"API error 5 s ago", 5, tailWith([&](auto& t) { t.apiError = "API Error: 500"; t.events = {read}; }),
       SessionStatus::done, "API Error: 500", false, false},
      {"API error 40 min ago", 40 * 60, tailWith([](auto& t) { t.apiError = "API Error: 500"; }), SessionStatus::idle,
       "API Error: 500", false, false},
      {"API error under a pending question", 5, tailWith([&](auto& t) { t.ask = ask; t.apiError = "API Error"; }),
       SessionStatus::waiting, "Asks: Which one?", true, false},
  };
  for (const auto& c : cases) {
    SessionInfo s = SessionScanner::make("/p/-x/f.jsonl", kNow - c.age, kNow - 5000, c.tail, kNow);
    EXPECT_EQ(s.status, c.status) << c.what;
    EXPECT_EQ(s.activity, c.activity) << c.what;
    EXPECT_EQ(s.ask.has_value(), c.askShown) << c.what;
    EXPECT_EQ(s.plan.has_value(), c.planShown) << c.what;
    // Only a session that stopped on its error says so.
    EXPECT_EQ(s.errorText, c.tail.apiError && c.status != SessionStatus::waiting ? c.tail.apiError : std::nullopt)
        << c.what;
  }
}

// What the current CLI writes when a request fails: its own reply with model
// "<synthetic>" and "isApiErrorMessage", followed by bookkeeping lines.
TEST(SessionScannerMake, RealApiErrorReplyStopsTheSessionWithItsText) {
  const std::string path = test::cliFixturesDir() +
                           "/projects/-home-user-proj/b12ba25b-608f-440f-b266-38eab66ed0d4.jsonl";
  if (!test::exists(path)) GTEST_SKIP() << "no CLI fixtures beside the project";
  auto tail = TranscriptParser::parseTail(path);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->apiError, std::optional<std::string>("Not logged in \xC2\xB7 Please run /login"));
  const SessionInfo s = SessionScanner::make(path, kNow - 20, kNow - 30, *tail, kNow);
  EXPECT_EQ(s.status, SessionStatus::done);
  EXPECT_TRUE(s.stoppedWithError());
  EXPECT_EQ(s.activity, tail->apiError);
  EXPECT_NE(s.modelBadge, "<synthetic>");
}

TEST(SessionScannerMake, BranchAndContextComeFromTheTail) {
  ParsedTail t;
  t.gitBranch = "feature/x";
  t.contextTokens = 150000;
  SessionInfo s = SessionScanner::make("/p/-x/f.jsonl", kNow - 10, kNow - 99, t, kNow);
  EXPECT_EQ(s.branch, "feature/x");
  EXPECT_EQ(s.contextTokens, 150000);
  // Outside a git work tree Claude Code writes an empty branch: no branch to show.
  t.gitBranch = "";
  t.contextTokens.reset();
  s = SessionScanner::make("/p/-x/f.jsonl", kNow - 10, kNow - 99, t, kNow);
  EXPECT_FALSE(s.branch);
  EXPECT_FALSE(s.contextTokens);
}

TEST(SessionScannerMake, Fields) {
  ParsedTail t;
  t.model = "claude-opus-4-5";
  t.lastPrompt = std::string(100, 'p');
  t.todo = TodoProgress{1, 3};
  t.events = {LogEvent{"1.0", LogEvent::Kind::text, "hi", std::nullopt, std::nullopt}};
  SessionInfo s = SessionScanner::make("/root/-Users-name-work-site/f1.jsonl", kNow - 10, kNow - 99, t, kNow);
  EXPECT_EQ(s.id, "/root/-Users-name-work-site/f1.jsonl");
  EXPECT_EQ(s.sessionId, "f1.jsonl");
  EXPECT_EQ(s.projectName, "site");
  EXPECT_FALSE(s.cwd);
  EXPECT_EQ(s.title, std::string(48, 'p'));
  EXPECT_EQ(s.lastPrompt, t.lastPrompt);
  EXPECT_EQ(s.modelBadge, "Opus");
  EXPECT_EQ(s.startedAt, kNow - 99);
  EXPECT_EQ(s.lastActivityAt, kNow - 10);
  EXPECT_EQ(s.events, t.events);
  EXPECT_EQ(s.todo, t.todo);
  EXPECT_FALSE(s.process);

  t.sessionId = "real-id";
  t.cwd = "/home/u/my-app";
  t.title = "Named";
  s = SessionScanner::make("/root/-Users-name-work-site/f1.jsonl", kNow - 10, kNow - 99, t, kNow);
  EXPECT_EQ(s.sessionId, "real-id");
  EXPECT_EQ(s.projectName, "my-app");
  EXPECT_EQ(s.cwd, "/home/u/my-app");
  EXPECT_EQ(s.title, "Named");

  s = SessionScanner::make("/root/-Users-name-work-site/f1.jsonl", kNow, kNow, ParsedTail(), kNow);
  EXPECT_EQ(s.title, "site");
  EXPECT_EQ(s.modelBadge, "Claude");
}

TEST(SessionScannerMake, ModelBadge) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "Claude"},
      {"claude-opus-4-5-20251101", "Opus"},
      {"CLAUDE-SONNET-4", "Sonnet"},
      {"claude-3-5-Haiku", "Haiku"},
      {"sonnet-opus-hybrid", "Opus"},
      {"fable-1-opus", "Fable"},
      {"Mythos-2", "Fable"},
      {"gpt-x", "Claude"},
      {"", "Claude"},
  };
  for (const auto& [model, badge] : cases) EXPECT_EQ(SessionScanner::modelBadge(model), badge) << model.value_or("-");
}

TEST(SessionScannerMake, ProjectNameFromEncodedDir) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/r/-Users-name-work-site/a.jsonl", "site"},
      {"/r/my-app/a.jsonl", "app"},
      {"/r/-a--b-/a.jsonl", "b"},
      {"/r/plain/a.jsonl", "plain"},
      {"/r/---/a.jsonl", "---"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(SessionScanner::projectName(path), name) << path;
}

// ---- scan over real directories ----

class SessionScannerScan : public ::testing::Test {
 protected:
  test::TempDir home;
  Settings settings;
  std::string root() const { return home / "projects"; }

  void SetUp() override {
    settings.claudeRoot = root();
    settings.showIdleHours = 12;
    settings.maxSessions = 8;
  }

  std::string transcript(const std::string& project, const std::string& name, const std::string& content,
                         double age) {
    std::string path = root() + "/" + project + "/" + name;
    test::writeFile(path, content);
    test::setMtime(path, kNow - age);
    return path;
  }

  std::vector<std::string> ids(const std::vector<SessionInfo>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id);
    return out;
  }
};

TEST_F(SessionScannerScan, MissingRootThenCreated) {
  SessionScanner scanner;
  EXPECT_TRUE(scanner.scan(settings, kNow).empty());
  std::string path = transcript("-w-p", "a.jsonl", prompt("hello"), 10);
  auto sessions = scanner.scan(settings, kNow);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].id, path);
  EXPECT_EQ(sessions[0].title, "hello");
  EXPECT_EQ(sessions[0].projectName, "p");

  settings.claudeRoot = root() + "/";  // a trailing slash names the same files
  EXPECT_EQ(ids(SessionScanner().scan(settings, kNow)), std::vector<std::string>{path});
}

TEST_F(SessionScannerScan, OnlyTranscriptFilesAreCandidates) {
  std::string a = transcript("-w-p", "a.jsonl", prompt("a"), 10);
  transcript("-w-p", "agent-1.jsonl", prompt("agent"), 10);
  transcript("-w-p", "notes.txt", prompt("notes"), 10);
  transcript("-w-p", ".hidden.jsonl", prompt("hidden"), 10);
  transcript("-w-p", "upper.JSONL", prompt("upper"), 10);
  transcript("-w-p", "a.jsonl.bak", prompt("bak"), 10);
  transcript(".hidden-project", "b.jsonl", prompt("b"), 10);
  test::writeFile(root() + "/stray.jsonl", prompt("stray"));  // a file at the project level
  mkdir((root() + "/-w-p/dir.jsonl").c_str(), 0700);
  EXPECT_EQ(symlink((root() + "/nowhere").c_str(), (root() + "/-w-p/dangling.jsonl").c_str()), 0);
  mkfifo((root() + "/-w-p/fifo.jsonl").c_str(), 0600);
  EXPECT_EQ(symlink((root() + "/-w-p").c_str(), (root() + "/.link").c_str()), 0);

  SessionScanner scanner;
  EXPECT_EQ(ids(scanner.scan(settings, kNow)), std::vector<std::string>{a});
}

TEST_F(SessionScannerScan, Horizon) {
  std::string edge = transcript("-w-p", "edge.jsonl", prompt("edge"), 12 * 3600);
  std::string inside = transcript("-w-p", "inside.jsonl", prompt("inside"), 12 * 3600 - 1);
  SessionScanner scanner;
  EXPECT_EQ(ids(scanner.scan(settings, kNow)), std::vector<std::string>{inside});
  settings.showIdleHours = 13;
  EXPECT_EQ(ids(scanner.scan(settings, kNow)), (std::vector<std::string>{inside, edge}));
}

TEST_F(SessionScannerScan, NewestFirstCappedBeforeParsing) {
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i)
    paths.push_back(transcript(i % 2 ? "-w-odd" : "-w-even", "t" + std::to_string(i) + ".jsonl",
                               prompt("p" + std::to_string(i)), 100 + i));
  SessionScanner scanner;
  auto sessions = scanner.scan(settings, kNow);
  EXPECT_EQ(ids(sessions), std::vector<std::string>(paths.begin(), paths.begin() + 8));
  EXPECT_EQ(scanner.cache().size(), 8u);

  // The newest becomes empty: it leaves a gap that older files do not fill.
  test::writeFile(paths[0], "");
  test::setMtime(paths[0], kNow - 50);
  sessions = scanner.scan(settings, kNow);
  EXPECT_EQ(ids(sessions), std::vector<std::string>(paths.begin() + 1, paths.begin() + 8));
}

TEST_F(SessionScannerScan, CacheHitsUntilSizeOrTimeChanges) {
  std::string path = transcript("-w-p", "a.jsonl", prompt("AAAA"), 10);
  SessionScanner scanner;
  ASSERT_EQ(scanner.scan(settings, kNow).at(0).lastPrompt, "AAAA");
  ASSERT_EQ(scanner.cache().count(path), 1u);

  // Same size, same time, other bytes: the cached tail is used, the file not read.
  test::writeFile(path, prompt("BBBB"));
  test::setMtime(path, kNow - 10);
  EXPECT_EQ(scanner.scan(settings, kNow).at(0).lastPrompt, "AAAA");

  // Only the time moves: read again.
  test::setMtime(path, kNow - 9);
  EXPECT_EQ(scanner.scan(settings, kNow).at(0).lastPrompt, "BBBB");

  // Appending a line changes the size: read again.
  test::appendFile(path, prompt("CCCC"));
  test::setMtime(path, kNow - 9);
  auto sessions = scanner.scan(settings, kNow);
  EXPECT_EQ(sessions.at(0).lastPrompt, "CCCC");
  const auto& entry = scanner.cache().at(path);
  EXPECT_EQ(entry.size, test::readFile(path).size());
  EXPECT_EQ(entry.mtime, kNow - 9);
  EXPECT_EQ(entry.tail.lastPrompt, "CCCC");
}

TEST_F(SessionScannerScan, FailedReparseKeepsTheStaleEntry) {
  std::string path = transcript("-w-p", "a.jsonl", prompt("AAAA"), 10);
  SessionScanner scanner;
  scanner.scan(settings, kNow);
  test::writeFile(path, "");
  test::setMtime(path, kNow - 5);
  EXPECT_TRUE(scanner.scan(settings, kNow).empty());
  ASSERT_EQ(scanner.cache().count(path), 1u);
  EXPECT_EQ(scanner.cache().at(path).tail.lastPrompt, "AAAA");
}

TEST_F(SessionScannerScan, EvictionAndFreshParseOnReturn) {
  std::string a = transcript("-w-p", "a.jsonl", prompt("AAAA"), 10);
  std::string b = transcript("-w-p", "b.jsonl", prompt("BBBB"), 20);
  settings.maxSessions = 1;
  SessionScanner scanner;
  EXPECT_EQ(ids(scanner.scan(settings, kNow)), std::vector<std::string>{a});
  EXPECT_EQ(scanner.cache().count(a), 1u);

  // a falls behind b: its entry goes.
  test::setMtime(a, kNow - 30);
  EXPECT_EQ(ids(scanner.scan(settings, kNow)), std::vector<std::string>{b});
  EXPECT_EQ(scanner.cache().count(a), 0u);

  // a changes without changing size or time, then comes back: parsed afresh.
  test::writeFile(a, prompt("ZZZZ"));
  test::setMtime(a, kNow - 10);
  auto sessions = scanner.scan(settings, kNow);
  ASSERT_EQ(ids(sessions), std::vector<std::string>{a});
  EXPECT_EQ(sessions[0].lastPrompt, "ZZZZ");

  // A file that vanishes loses its entry.
  unlink(a.c_str());
  EXPECT_EQ(ids(scanner.scan(settings, kNow)), std::vector<std::string>{b});
  EXPECT_EQ(scanner.cache().count(a), 0u);
  EXPECT_EQ(scanner.cache().size(), 1u);
}

TEST_F(SessionScannerScan, EqualTimesKeepListingOrder) {
  std::vector<std::string> names = {"m.jsonl", "c.jsonl", "x.jsonl", "a.jsonl", "q.jsonl"};
  for (const auto& n : names) transcript("-w-p", n, prompt(n), 40);
  std::vector<std::string> listed;
  DIR* dir = opendir((root() + "/-w-p").c_str());
  ASSERT_TRUE(dir);
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') listed.push_back(root() + "/-w-p/" + e->d_name);
  closedir(dir);
  SessionScanner scanner;
  EXPECT_EQ(ids(scanner.scan(settings, kNow)), listed);
}

TEST_F(SessionScannerScan, TimesAndStatusFromTheFile) {
  const double before = test::nowSeconds();
  std::string path = transcript("-w-p", "a.jsonl", prompt("hi", "sess-9"), 100.25);
  SessionScanner scanner;
  auto sessions = scanner.scan(settings, kNow);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].sessionId, "sess-9");
  EXPECT_NEAR(sessions[0].lastActivityAt, kNow - 100.25, 1e-6);
  EXPECT_EQ(sessions[0].status, SessionStatus::done);
  // Birth time where the file system keeps one (the file was made just now), else the mtime.
  const double started = sessions[0].startedAt;
  EXPECT_TRUE(started == sessions[0].lastActivityAt || std::fabs(started - before) < 60) << started;
}

TEST_F(SessionScannerScan, ProjectThatIsAFileOrDangling) {
  test::writeFile(root() + "/-plain-file", "x");
  EXPECT_EQ(symlink((root() + "/gone").c_str(), (root() + "/-dangling").c_str()), 0);
  std::string a = transcript("-w-p", "a.jsonl", prompt("a"), 10);
  SessionScanner scanner;
  EXPECT_EQ(ids(scanner.scan(settings, kNow)), std::vector<std::string>{a});
  settings.claudeRoot = a;  // a root that is a file
  EXPECT_TRUE(scanner.scan(settings, kNow).empty());
  EXPECT_TRUE(scanner.cache().empty());
}

TEST_F(SessionScannerScan, RealTranscriptDirectory) {
  QS_REQUIRE_REAL_FIXTURES();
  // Copy the real project directory so its times can be set.
  const std::string src = test::realFixturesDir() + "/projects/-src-deep-manifest";
  const std::string main = "a7da6a22-facc-4fcd-8bab-f83c87862004.jsonl";
  std::string path = transcript("-src-deep-manifest", main, test::readFile(src + "/" + main), 30);
  transcript("-src-deep-manifest", "agent-c8d9b115.jsonl", test::readFile(src + "/agent-c8d9b115.jsonl"), 5);
  SessionScanner scanner;
  auto sessions = scanner.scan(settings, kNow);
  ASSERT_EQ(sessions.size(), 1u);
  const SessionInfo& s = sessions[0];
  EXPECT_EQ(s.id, path);
  EXPECT_EQ(s.sessionId, "a7da6a22-facc-4fcd-8bab-f83c87862004");
  EXPECT_EQ(s.projectName, "deep-manifest");
  EXPECT_EQ(s.title, "Excellent work, thank you!");
  EXPECT_EQ(s.modelBadge, "Opus");
  EXPECT_EQ(s.status, SessionStatus::working);
  EXPECT_EQ(s.activity, "You're welcome! Here's a summary of what we accomplished:");
  EXPECT_FALSE(s.ask);
  EXPECT_FALSE(s.plan);
  EXPECT_EQ(s.todo, (TodoProgress{6, 6}));
}

TEST_F(SessionScannerScan, OwnTranscriptDirectory) {
  // The sub-agent's transcript is a sidechain: it is no session of its own.
  const std::string src = test::ownFixturesDir() + "/projects/-home-dev-lantern";
  const std::string main = "5b0c2f8e-3d1a-4e7b-9c55-0f6a1d2e3b4c.jsonl";
  std::string path = transcript("-home-dev-lantern", main, test::readFile(src + "/" + main), 30);
  transcript("-home-dev-lantern", "agent-a9f3c1d7.jsonl", test::readFile(src + "/agent-a9f3c1d7.jsonl"), 5);
  SessionScanner scanner;
  auto sessions = scanner.scan(settings, kNow);
  ASSERT_EQ(sessions.size(), 1u);
  const SessionInfo& s = sessions[0];
  EXPECT_EQ(s.id, path);
  EXPECT_EQ(s.projectName, "lantern");
  EXPECT_EQ(s.title, "Great, commit it on this branch");
  EXPECT_EQ(s.modelBadge, "Opus");
  EXPECT_EQ(s.status, SessionStatus::working);
  EXPECT_FALSE(s.ask);
  EXPECT_FALSE(s.plan);
  EXPECT_EQ(s.todo, (TodoProgress{3, 3}));
}

// ---- scans told what changed ----

TEST_F(SessionScannerScan, NothingChangedLooksAtNoFile) {
  std::string a = transcript("-w-p", "a.jsonl", prompt("first"), 10);
  SessionScanner scanner;
  ASSERT_EQ(scanner.scan(settings, kNow).at(0).title, "first");
  // Rewritten behind the scanner's back: told nothing changed, it keeps what it had.
  transcript("-w-p", "a.jsonl", prompt("second, longer"), 5);
  transcript("-w-q", "b.jsonl", prompt("b"), 1);
  auto unchanged = scanner.scan(settings, kNow + 100, SessionScanner::Changes::none());
  ASSERT_EQ(ids(unchanged), std::vector<std::string>{a});
  EXPECT_EQ(unchanged[0].title, "first");
  EXPECT_EQ(unchanged[0].status, SessionStatus::done);  // its age still moves on with `now`
  // Told about the file, it reads it again.
  SessionScanner::Changes changes = SessionScanner::Changes::none();
  changes.files.insert(a);
  EXPECT_EQ(scanner.scan(settings, kNow, changes).at(0).title, "second, longer");
  // A full scan finds everything.
  EXPECT_EQ(scanner.scan(settings, kNow).size(), 2u);
}

TEST_F(SessionScannerScan, NothingChangedStillMovesTheHorizon) {
  std::string old = transcript("-w-p", "old.jsonl", prompt("old"), 12 * 3600 - 10);
  std::string fresh = transcript("-w-p", "fresh.jsonl", prompt("fresh"), 10);
  SessionScanner scanner;
  EXPECT_EQ(ids(scanner.scan(settings, kNow)), (std::vector<std::string>{fresh, old}));
  EXPECT_EQ(ids(scanner.scan(settings, kNow + 20, SessionScanner::Changes::none())), std::vector<std::string>{fresh});
  EXPECT_EQ(scanner.cache().count(old), 0u);
}

// After each edit of the tree, a scan told what changed gives what a fresh full scan gives.
TEST_F(SessionScannerScan, ChangesGiveTheFullScanResult) {
  struct Case {
    const char* what;
    std::function<SessionScanner::Changes()> edit;
  };
  auto none = [] { return SessionScanner::Changes::none(); };
  const std::vector<Case> cases = {
      {"a line appended",
       [&] {
         auto c = none();
         c.files.insert(transcript("-w-p", "a.jsonl", prompt("a") + prompt("a again"), 1));
         return c;
       }},
      {"a new transcript in a known project",
       [&] {
         auto c = none();
         transcript("-w-p", "new.jsonl", prompt("new"), 2);
         c.directories.insert(root() + "/-w-p");
         c.files.insert(root() + "/-w-p/new.jsonl");
         return c;
       }},
      {"a new transcript reported only as a changed file",
       [&] {
         auto c = none();
         c.files.insert(transcript("-w-p", "quiet.jsonl", prompt("quiet"), 2));
         return c;
       }},
      {"a new project",
       [&] {
         auto c = none();
         transcript("-w-new", "n.jsonl", prompt("n"), 3);
         c.directories.insert(root());
         c.directories.insert(root() + "/-w-new");
         return c;
       }},
      {"a new project reported only by its own directory",
       [&] {
         auto c = none();
         transcript("-w-new", "n.jsonl", prompt("n"), 3);
         c.directories.insert(root() + "/-w-new");
         return c;
       }},
      {"a transcript deleted",
       [&] {
         auto c = none();
         unlink((root() + "/-w-q/b.jsonl").c_str());
         c.files.insert(root() + "/-w-q/b.jsonl");
         return c;
       }},
      {"a project deleted",
       [&] {
         auto c = none();
         std::filesystem::remove_all(root() + "/-w-q");
         c.directories.insert(root());
         c.directories.insert(root() + "/-w-q");
         return c;
       }},
      {"an older file touched to the front",
       [&] {
         auto c = none();
         test::setMtime(root() + "/-w-q/b.jsonl", kNow - 0.5);
         c.files.insert(root() + "/-w-q/b.jsonl");
         return c;
       }},
      {"the root removed",
       [&] {
         auto c = none();
         std::filesystem::remove_all(root());
         c.directories.insert(root());
         return c;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root());
    transcript("-w-p", "a.jsonl", prompt("a"), 30);
    transcript("-w-q", "b.jsonl", prompt("b"), 20);
    transcript("-w-q", "c.jsonl", prompt("c"), 40);
    SessionScanner scanner;
    scanner.scan(settings, kNow);
    const SessionScanner::Changes changes = c.edit();
    const auto told = scanner.scan(settings, kNow, changes);
    const auto full = SessionScanner().scan(settings, kNow);
    EXPECT_EQ(ids(told), ids(full));
    EXPECT_EQ(told, full);
    // And the listing it keeps serves the next unchanged scan the same way.
    EXPECT_EQ(scanner.scan(settings, kNow, SessionScanner::Changes::none()), full);
  }
}

}  // namespace
}  // namespace qs
