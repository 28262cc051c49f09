#include "app/RefreshEngine.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "AppTestSupport.h"
#include "support/TestSupport.h"
#include "app/AppState.h"
#include "core/ProcStat.h"
#include "platform/SoundPlayer.h"

namespace qs {
namespace {

using test::FakeDesktop;
using test::spin;
using test::waitUntil;

constexpr double kNever = 3600;  // an interval no test waits for

// Lets a job through `allowance` times; further calls block until more are allowed.
class Gate {
 public:
  void allow(int n = 1) {
    std::lock_guard lock(mutex_);
    allowance_ += n;
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    cv_.wait(lock, [&] { return allowance_ > 0; });
    --allowance_;
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int allowance_ = 0;
  int arrived_ = 0;
};

// Thread-safe record of what the jobs did.
class Log {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

SessionInfo session(const std::string& name, Instant lastActivity) {
  SessionInfo s;
  s.id = "/projects/p/" + name + ".jsonl";
  s.sessionId = name;
  s.lastActivityAt = lastActivity;
  return s;
}

ClaudeProcess process(int pid, std::optional<std::string> terminal) {
  ClaudeProcess p;
  p.pid = pid;
  p.terminalName = std::move(terminal);
  return p;
}

OfficialUsage figures(double fraction) {
  OfficialUsage u;
  u.session = OfficialUsage::Limit{fraction, std::nullopt};
  u.fetchedAt = 1;
  return u;
}

class RefreshEngineTest : public ::testing::Test {
 protected:
  FakeDesktop desktop;
  std::vector<std::string> played;
  SoundPlayer sounds{currentInstant, [this](const std::string& name, float) { played.push_back(name); }};
  std::unique_ptr<AppState> state;

  void makeState(Settings settings = {}) {
    state = std::make_unique<AppState>(std::move(settings), desktop, sounds);
  }
  void SetUp() override { makeState(); }
};

TEST_F(RefreshEngineTest, FirstRoundRunsSessionsThenFetchThenUsageOnTheRefreshThread) {
  Log log;
  std::atomic<int> merges{0};
  std::vector<std::optional<OfficialUsage>> merged;  // written on the refresh thread, read after the waits
  std::mutex mergedMutex;
  auto where = [] { return QThread::currentThread()->objectName().toStdString(); };

  RefreshEngine::Jobs jobs;
  jobs.scanSessions = [&](const Settings&, Instant, const SessionScanner::Changes&) {
    log.add("sessions@" + where());
    return std::vector<SessionInfo>{session("a", currentInstant())};
  };
  jobs.scanProcesses = [&] {
    log.add("processes");
    return std::vector<ClaudeProcess>{};
  };
  jobs.matchProcesses = [&](const std::vector<ClaudeProcess>&, const std::vector<SessionInfo>&, Instant) {
    log.add("match");
    return RefreshEngine::ProcessMatch{};
  };
  jobs.pendingPermissions = [&](Instant) {
    log.add("inbox");
    return std::vector<PermissionRequest>{};
  };
  jobs.fetchOfficial = [&](RefreshEngine::FetchCompletion done) {
    log.add("fetch@" + where());
    done(figures(0.42));  // at once, as the client does when it has no token
  };
  jobs.computeUsage = [&](const Settings&, Instant, const TranscriptWatch::TreeState&) {
    log.add("usage@" + where());
    return UsageSnapshot::empty();
  };
  jobs.mergeOfficial = [&](const UsageSnapshot& local, const std::optional<OfficialUsage>& official, Instant) {
    {
      std::lock_guard lock(mergedMutex);
      merged.push_back(official);
    }
    ++merges;
    return local;
  };

  bool appliedOnMainThread = false;
  QObject::connect(state.get(), &AppState::sessionsChanged,
                   [&] { appliedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread(); });
  RefreshEngine engine(*state, jobs, {kNever, 0.05, kNever});
  EXPECT_EQ(engine.refreshThread()->objectName(), "quillstone.refresh");
  engine.start();
  ASSERT_TRUE(waitUntil([&] { return merges >= 2 && !state->sessions().empty(); }));

  auto entries = log.entries();
  entries.resize(6);
  EXPECT_EQ(entries, (std::vector<std::string>{"sessions@quillstone.refresh", "processes", "match", "inbox",
                                                "fetch@quillstone.refresh", "usage@quillstone.refresh"}));
  EXPECT_TRUE(appliedOnMainThread);
  std::lock_guard lock(mergedMutex);
  // The first fetch answered at once, yet only the usage job after it merges the figures.
  EXPECT_FALSE(merged[0]);
  ASSERT_TRUE(merged[1]);
  EXPECT_EQ(merged[1]->session->fraction, 0.42);
}

TEST_F(RefreshEngineTest, TicksAreSkippedWhileAScanIsInFlight) {
  Gate gate;
  RefreshEngine::Jobs jobs;
  std::atomic<int> scans{0}, applied{0}, appliedBeforeSecondScan{-1};
  QObject::connect(state.get(), &AppState::sessionsChanged, [&] { ++applied; });
  jobs.scanSessions = [&](const Settings&, Instant now, const SessionScanner::Changes&) {
    int n = ++scans;
    if (n == 2) appliedBeforeSecondScan = applied.load();
    gate.pass();
    return std::vector<SessionInfo>{session("s" + std::to_string(n), now)};
  };
  auto engine = std::make_unique<RefreshEngine>(*state, jobs, RefreshEngine::Intervals{0.02, kNever, kNever});
  engine->start();
  ASSERT_TRUE(waitUntil([&] { return gate.arrived() == 1; }));
  spin(250);  // a dozen ticks pass while the scan hangs
  EXPECT_EQ(scans, 1);
  EXPECT_TRUE(engine->sessionScanInFlight());
  EXPECT_TRUE(state->sessions().empty());

  gate.allow();
  ASSERT_TRUE(waitUntil([&] { return gate.arrived() == 2; }));
  EXPECT_EQ(scans, 2);
  // The next scan starts at a tick after the first result reached the state.
  EXPECT_EQ(appliedBeforeSecondScan, 1);
  ASSERT_EQ(state->sessions().size(), 1u);
  EXPECT_EQ(state->sessions()[0].sessionId, "s1");

  gate.allow(1000);
  engine.reset();
}

TEST_F(RefreshEngineTest, ProcessesAreAttachedAndTheTerminalFilterApplied) {
  const Instant now = 1'750'000'000;
  Settings settings;
  settings.terminals = {"ghostty"};
  makeState(settings);

  auto stale = session("stale", now - 1800);
  stale.process = process(99, "Ghostty");  // not matched this time: must be cleared, then too old
  std::vector<SessionInfo> scanned = {session("ghostty", now), session("iterm", now), session("bare", now - 1799),
                                      stale};
  std::vector<SessionInfo> seenByMatch;
  Instant matchNow = 0;
  RefreshEngine::Jobs jobs;
  jobs.clock = [now] { return now; };
  jobs.scanSessions = [&](const Settings&, Instant, const SessionScanner::Changes&) { return scanned; };
  jobs.scanProcesses = [] { return std::vector<ClaudeProcess>{process(1, "Ghostty"), process(2, "iTerm")}; };
  jobs.matchProcesses = [&](const std::vector<ClaudeProcess>& processes, const std::vector<SessionInfo>& sessions,
                            Instant at) {
    seenByMatch = sessions;
    matchNow = at;
    RefreshEngine::ProcessMatch m;
    m.bySessionId[scanned[0].id] = processes[0];
    m.bySessionId[scanned[1].id] = processes[1];
    m.orphans = {process(3, std::nullopt), process(4, "Hollow"), process(5, "iTerm")};
    return m;
  };
  RefreshEngine engine(*state, jobs, {kNever, kNever, kNever});
  engine.start();
  ASSERT_TRUE(waitUntil([&] { return !engine.sessionScanInFlight(); }));

  EXPECT_EQ(seenByMatch, scanned);
  EXPECT_EQ(matchNow, now);
  ASSERT_EQ(state->sessions().size(), 2u);
  EXPECT_EQ(state->sessions()[0].sessionId, "ghostty");
  EXPECT_EQ(state->sessions()[0].process, process(1, "Ghostty"));
  EXPECT_EQ(state->sessions()[1].sessionId, "bare");
  EXPECT_FALSE(state->sessions()[1].process);
  EXPECT_EQ(state->orphanProcesses(), std::vector<ClaudeProcess>{process(4, "Hollow")});
}

// The real matcher reads the session records of the configuration directory:
// a record of a live process (this test's own) makes its session's match exact.
TEST_F(RefreshEngineTest, SessionRecordsMakeAMatchExactAndGuessesStayGuesses) {
  const Instant now = 1'750'000'000;
  test::TempDir config;
  test::ScopedEnv configEnv("XDG_CONFIG_HOME", config.path());
  auto inFolder = [](int pid, std::int64_t elapsed) {
    ClaudeProcess p = process(pid, "xterm");
    p.cwd = "/w";
    p.elapsedSeconds = elapsed;
    return p;
  };
  auto sessionIn = [&](const std::string& name, Instant startedAt) {
    SessionInfo s = session(name, now);
    s.cwd = "/w";
    s.startedAt = startedAt;
    return s;
  };
  // By start times "new" would take the younger process, which is not its own.
  const int self = getpid(), younger = self + 1, oldest = self + 2;
  RefreshEngine::Jobs jobs = RefreshEngine::defaultJobs();
  jobs.scanSessions = [&](const Settings&, Instant, const SessionScanner::Changes&) {
    return std::vector<SessionInfo>{sessionIn("new", now - 10), sessionIn("old", now - 5000)};
  };
  jobs.scanProcesses = [&] {
    return std::vector<ClaudeProcess>{inFolder(self, 6000), inFolder(younger, 10), inFolder(oldest, 7000)};
  };
  jobs.pendingPermissions = {};

  auto guessed = RefreshEngine::runSessionJob(jobs, Settings{}, now).sessions;
  ASSERT_EQ(guessed.size(), 2u);
  EXPECT_EQ(guessed[0].process->pid, younger);
  EXPECT_FALSE(guessed[0].processExact);
  EXPECT_FALSE(guessed[1].processExact);

  auto me = ProcStat::read(self);
  ASSERT_TRUE(me);
  test::writeFile(config / ("quillstone/sessions/" + std::to_string(self) + ".json"),
                  R"({"session_id":"new","transcript_path":"/projects/p/new.jsonl","pid":)" + std::to_string(self) +
                      R"(,"start_time":)" + std::to_string(me->startTime) + "}");
  auto recorded = RefreshEngine::runSessionJob(jobs, Settings{}, now).sessions;
  ASSERT_EQ(recorded.size(), 2u);
  ASSERT_TRUE(recorded[0].process);
  EXPECT_EQ(recorded[0].process->pid, self);
  EXPECT_TRUE(recorded[0].processExact);
  // The other two are still both candidates of "old": a guess.
  ASSERT_TRUE(recorded[1].process);
  EXPECT_FALSE(recorded[1].processExact);
}

TEST_F(RefreshEngineTest, NoFetchWhenTheOfficialFiguresAreSwitchedOff) {
  Settings settings;
  settings.usageAPIEnabled = false;
  makeState(settings);
  std::atomic<int> fetches{0}, merges{0}, mergedFigures{0};
  RefreshEngine::Jobs jobs;
  jobs.fetchOfficial = [&](RefreshEngine::FetchCompletion done) {
    ++fetches;
    done(figures(0.5));
  };
  jobs.computeUsage = [](const Settings&, Instant now, const TranscriptWatch::TreeState&) {
    UsageSnapshot s;
    s.fiveHour.weightedTokens = 1234;
    s.computedAt = now;
    return s;
  };
  jobs.mergeOfficial = [&](const UsageSnapshot& local, const std::optional<OfficialUsage>& official, Instant) {
    if (official) ++mergedFigures;
    ++merges;
    return local;
  };
  RefreshEngine engine(*state, jobs, {kNever, 0.02, 0.02});
  engine.start();
  ASSERT_TRUE(waitUntil([&] { return merges >= 5; }));
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(mergedFigures, 0);
  EXPECT_EQ(state->usage().fiveHour.weightedTokens, 1234);
}

// The fetch completes when the test says so, from the test's thread.
TEST_F(RefreshEngineTest, AFailedFetchKeepsThePreviousFigures) {
  std::mutex mutex;
  std::vector<RefreshEngine::FetchCompletion> pending;
  std::atomic<int> fetchCalls{0};
  struct Merge {
    int fetchCalls;
    std::optional<double> fraction;
  };
  std::vector<Merge> merges;

  RefreshEngine::Jobs jobs;
  jobs.fetchOfficial = [&](RefreshEngine::FetchCompletion done) {
    std::lock_guard lock(mutex);
    pending.push_back(std::move(done));
    ++fetchCalls;
  };
  jobs.mergeOfficial = [&](const UsageSnapshot& local, const std::optional<OfficialUsage>& official, Instant) {
    std::lock_guard lock(mutex);
    merges.push_back({fetchCalls.load(), official ? std::optional(official->session->fraction) : std::nullopt});
    return local;
  };
  auto mergeDuring = [&](int call) -> std::optional<Merge> {
    std::lock_guard lock(mutex);
    for (const auto& m : merges)
      if (m.fetchCalls == call) return m;
    return std::nullopt;
  };
  auto complete = [&](int call, std::optional<OfficialUsage> result) {
    RefreshEngine::FetchCompletion done;
    {
      std::lock_guard lock(mutex);
      done = pending.at(call - 1);
    }
    done(std::move(result));
  };

  auto engine = std::make_unique<RefreshEngine>(*state, jobs, RefreshEngine::Intervals{kNever, 0.01, 0.01});
  engine->start();
  ASSERT_TRUE(waitUntil([&] { return fetchCalls == 1; }));
  spin(100);  // official ticks while the first fetch is out start nothing
  EXPECT_EQ(fetchCalls, 1);

  // A fetch starts only after the previous result was stored, so every merge during
  // call n sees what calls before n delivered.
  const std::vector<std::pair<std::optional<OfficialUsage>, std::optional<double>>> steps = {
      {figures(0.25), 0.25}, {std::nullopt, 0.25}, {std::nullopt, 0.25}, {figures(0.75), 0.75}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const int call = static_cast<int>(i) + 1;
    complete(call, steps[i].first);
    ASSERT_TRUE(waitUntil([&] { return mergeDuring(call + 1).has_value(); })) << call;
    EXPECT_EQ(mergeDuring(call + 1)->fraction, steps[i].second) << "after call " << call;
    EXPECT_EQ(fetchCalls, call + 1);
  }

  // A completion that arrives after the engine is gone does nothing.
  const int last = fetchCalls;
  engine.reset();
  complete(last, figures(1.0));
  SUCCEED();
}

TEST_F(RefreshEngineTest, ResultsForAStateThatIsGoneAreDropped) {
  Gate gate;
  std::atomic<int> scans{0}, usages{0};
  RefreshEngine::Jobs jobs;
  jobs.scanSessions = [&](const Settings&, Instant now, const SessionScanner::Changes&) {
    if (++scans == 1) gate.pass();
    return std::vector<SessionInfo>{session("a", now)};
  };
  jobs.computeUsage = [&](const Settings&, Instant, const TranscriptWatch::TreeState&) {
    ++usages;
    return UsageSnapshot::empty();
  };
  auto engine = std::make_unique<RefreshEngine>(*state, jobs, RefreshEngine::Intervals{0.02, 0.02, kNever});
  engine->start();
  ASSERT_TRUE(waitUntil([&] { return gate.arrived() == 1; }));
  state.reset();
  gate.allow();
  // Both kinds of result are dropped and their flags cleared, so ticks go on scanning.
  ASSERT_TRUE(waitUntil([&] { return scans >= 3 && usages >= 3; }));
  engine.reset();
}

// The real scanner, process scanner, inbox and calculator over a transcript tree:
// a real Claude Code transcript that stops working becomes a completion.
TEST_F(RefreshEngineTest, ARealTranscriptThatFinishesGivesACompletionGlassAndAPeek) {
  test::TempDir home;
  test::ScopedEnv homeEnv("HOME", home.path());
  test::ScopedEnv configEnv("XDG_CONFIG_HOME", home / "config");
  // The public transcript where it is present, else our own of the same shape.
  const bool real = test::haveRealFixtures();
  const std::string sessionId = real ? "a7da6a22-facc-4fcd-8bab-f83c87862004" : "5b0c2f8e-3d1a-4e7b-9c55-0f6a1d2e3b4c";
  const std::string relative = (real ? "/projects/-src-deep-manifest/" : "/projects/-home-dev-lantern/") + sessionId + ".jsonl";
  const std::string fixture = (real ? test::realFixturesDir() : test::ownFixturesDir()) + relative;
  ASSERT_TRUE(test::exists(fixture));
  const std::string transcript = home.path() + relative;
  test::writeFile(transcript, test::readFile(fixture));
  // Claude Code is still writing: a fresh assistant line with usage.
  const Instant start = test::nowSeconds();
  test::appendFile(transcript,
                   R"({"type":"assistant","sessionId":")" + sessionId + R"(","timestamp":")" +
                       test::iso(start) +
                       R"(","message":{"id":"msg_live","model":"claude-opus-4-5","role":"assistant",)"
                       R"("content":[{"type":"text","text":"Running the tests now"}],)"
                       R"("usage":{"input_tokens":100,"output_tokens":40}}})"
                       "\n");

  Settings settings;
  settings.claudeRoot = home / "projects";
  settings.usageAPIEnabled = false;  // no network in tests
  makeState(settings);
  bool onMainThread = true;
  QObject::connect(state.get(), &AppState::sessionsChanged, [&] {
    onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
  });

  RefreshEngine engine(*state, RefreshEngine::defaultJobs(), {0.05, 0.05, kNever});
  engine.start();
  ASSERT_TRUE(waitUntil([&] { return !state->sessions().empty(); }));
  ASSERT_EQ(state->sessions().size(), 1u);
  EXPECT_EQ(state->sessions()[0].id, transcript);
  EXPECT_EQ(state->sessions()[0].sessionId, sessionId);
  ASSERT_EQ(state->sessions()[0].status, SessionStatus::working);
  EXPECT_FALSE(state->expanded());
  EXPECT_TRUE(played.empty());

  // The agent ends its turn.
  test::appendFile(transcript, R"({"type":"system","subtype":"stop_hook_summary","timestamp":")" +
                                   test::iso(test::nowSeconds() + 1) + R"("})" "\n");
  ASSERT_TRUE(waitUntil([&] { return state->sessions()[0].status == SessionStatus::done; }));
  EXPECT_EQ(state->recentCompletions().count(sessionId), 1u);
  EXPECT_EQ(played, std::vector<std::string>{"Glass"});
  EXPECT_TRUE(state->expanded());
  EXPECT_EQ(state->collapseDelay(), std::optional<double>(5.0));
  EXPECT_TRUE(onMainThread);

  // The local calculator counted the live line: 100 input + 40 output at weight 5.
  ASSERT_TRUE(waitUntil([&] { return state->usage().computedAt > 0; }));
  EXPECT_GE(state->usage().fiveHour.weightedTokens, 300);
}


// ---- the watch: changes reach the state without waiting for a tick ----

// A temporary home with a projects tree and an inbox, as Claude Code and the
// hook leave them, and an engine with the real jobs and the watch.
class WatchedEngineTest : public RefreshEngineTest {
 protected:
  test::TempDir home;
  test::ScopedEnv homeEnv{"HOME", home.path()};
  test::ScopedEnv configEnv{"XDG_CONFIG_HOME", home / "config"};
  std::string root = home / "projects";
  std::string inbox = home / "config/quillstone/notifications";
  std::atomic<int> scans{0};
  std::unique_ptr<RefreshEngine> engine;

  void SetUp() override {
    std::filesystem::create_directories(home / "config/quillstone");
    Settings settings;
    settings.claudeRoot = root;
    settings.usageAPIEnabled = false;
    makeState(settings);
  }
  void TearDown() override { engine.reset(); }

  void startEngine(double sessionInterval) {
    auto jobs = RefreshEngine::defaultJobs();
    auto scan = jobs.scanSessions;
    jobs.scanSessions = [this, scan](const Settings& s, Instant now, const SessionScanner::Changes& c) {
      ++scans;
      return scan(s, now, c);
    };
    engine = std::make_unique<RefreshEngine>(*state, jobs, RefreshEngine::Intervals{sessionInterval, kNever, kNever},
                                             true);
    engine->start();
  }

  // A session that has just been prompted: working.
  std::string working(const std::string& project, const std::string& id) {
    const std::string path = root + "/" + project + "/" + id + ".jsonl";
    test::writeFile(path, R"({"type":"user","sessionId":")" + id + R"(","cwd":"/w/)" + project +
                              R"(","timestamp":")" + test::iso(test::nowSeconds()) +
                              R"(","message":{"role":"user","content":"run the tests"}})" "\n");
    return path;
  }
  // What Claude Code appends when the turn ends.
  static void finish(const std::string& path) {
    test::appendFile(path, R"({"type":"system","subtype":"stop_hook_summary","timestamp":")" +
                               test::iso(test::nowSeconds() + 1) + R"("})" "\n");
  }
  SessionStatus statusOf(const std::string& path) const {
    for (const auto& s : state->sessions())
      if (s.id == path) return s.status;
    return SessionStatus::idle;
  }
  bool shows(const std::string& path) const {
    for (const auto& s : state->sessions())
      if (s.id == path) return true;
    return false;
  }
};

TEST_F(WatchedEngineTest, WithTheTimersSetVeryLongAnAppendedLineStillArrives) {
  const std::string a = working("-w-a", "a");
  startEngine(kNever);
  ASSERT_TRUE(waitUntil([&] { return statusOf(a) == SessionStatus::working; }));
  EXPECT_TRUE(engine->watch()->complete());

  finish(a);
  EXPECT_TRUE(waitUntil([&] { return statusOf(a) == SessionStatus::done; }));
  EXPECT_EQ(state->recentCompletions().count("a"), 1u);

  // A session in a project directory that did not exist when the watch started.
  const std::string b = working("-w-new", "b");
  EXPECT_TRUE(waitUntil([&] { return shows(b); }));
  finish(b);
  EXPECT_TRUE(waitUntil([&] { return statusOf(b) == SessionStatus::done; }));

  // A project that is a link to a directory elsewhere.
  std::filesystem::create_directories(home / "elsewhere");
  std::filesystem::create_directory_symlink(home / "elsewhere", root + "/-w-linked");
  ASSERT_TRUE(waitUntil([&] { return engine->watch()->fileWatch().watching(root + "/-w-linked"); }));
  EXPECT_TRUE(engine->watch()->complete());
  const std::string c = working("-w-linked", "c");
  EXPECT_TRUE(waitUntil([&] { return statusOf(c) == SessionStatus::working; }));
  finish(c);
  EXPECT_TRUE(waitUntil([&] { return statusOf(c) == SessionStatus::done; }));
}

TEST_F(WatchedEngineTest, ABurstOfWritesCostsOneScan) {
  const std::string a = working("-w-a", "a");
  startEngine(kNever);
  ASSERT_TRUE(waitUntil([&] { return shows(a); }));
  spin(50);
  const int before = scans;
  for (int i = 0; i < 40; ++i)
    test::appendFile(a, R"({"type":"assistant","sessionId":"a","message":{"role":"assistant","content":"x"}})" "\n");
  finish(a);
  ASSERT_TRUE(waitUntil([&] { return statusOf(a) == SessionStatus::done; }));
  spin(300);
  // One scan for the burst; a second only if the burst straddled the settle time.
  EXPECT_GE(scans - before, 1);
  EXPECT_LE(scans - before, 2);
}

TEST_F(WatchedEngineTest, AnInboxFileBecomesACardAlsoWhenTheInboxCameLater) {
  startEngine(kNever);
  ASSERT_TRUE(waitUntil([&] { return scans >= 1; }));
  EXPECT_FALSE(engine->watch()->inboxWatched());  // not there yet: its parent is watched
  std::filesystem::create_directories(inbox);
  ASSERT_TRUE(waitUntil([&] { return engine->watch()->inboxWatched(); }));
  test::writeFile(inbox + "/req.json", R"({"session_id":"s1","message":"Run ninja?"})");
  ASSERT_TRUE(waitUntil([&] { return state->permissionRequests().size() == 1; }));
  EXPECT_EQ(state->permissionRequests()[0].message, "Run ninja?");
  std::filesystem::remove(inbox + "/req.json");
  EXPECT_TRUE(waitUntil([&] { return state->permissionRequests().empty(); }));
}

TEST_F(WatchedEngineTest, RemovedWatchesLoseNothing) {
  const std::string a = working("-w-a", "a");
  startEngine(kNever);
  ASSERT_TRUE(waitUntil([&] { return statusOf(a) == SessionStatus::working; }));
  // Both watches end before the line is written, so no event names it.
  engine->watch()->fileWatch().remove(root + "/-w-a");
  engine->watch()->fileWatch().remove(root);
  finish(a);
  EXPECT_TRUE(waitUntil([&] { return statusOf(a) == SessionStatus::done; }));
  // And the watch is whole again afterwards.
  EXPECT_TRUE(engine->watch()->fileWatch().watching(root + "/-w-a"));
  const std::string b = working("-w-a", "b");
  EXPECT_TRUE(waitUntil([&] { return shows(b); }));
}

TEST_F(WatchedEngineTest, AnOverflowedQueueLosesNothing) {
  const long limit = std::stol(test::readFile("/proc/sys/fs/inotify/max_queued_events"));
  if (limit > 1000000) GTEST_SKIP() << "inotify queue limit too large to overflow in a test: " << limit;
  const std::string a = working("-w-a", "a");
  startEngine(kNever);
  ASSERT_TRUE(waitUntil([&] { return statusOf(a) == SessionStatus::working; }));
  // Without returning to the event loop: fill the queue with events about
  // other files (alternating, so the kernel cannot merge them), then write
  // the line, whose event the full queue drops.
  const std::string noise[2] = {root + "/-w-a/notes-1.txt", root + "/-w-a/notes-2.txt"};
  for (long i = 0; i <= limit + 10; ++i) test::appendFile(noise[i % 2], "x");
  finish(a);
  EXPECT_TRUE(waitUntil([&] { return statusOf(a) == SessionStatus::done; }));
}

TEST_F(WatchedEngineTest, WithoutAWatchTheTimersDeliver) {
  // No tree to watch at the start: the timers scan everything until it can be watched.
  startEngine(0.1);
  ASSERT_TRUE(waitUntil([&] { return scans >= 1; }));
  EXPECT_FALSE(engine->watch()->complete());
  const std::string a = working("-w-a", "a");
  ASSERT_TRUE(waitUntil([&] { return statusOf(a) == SessionStatus::working; }));
  EXPECT_TRUE(waitUntil([&] { return engine->watch()->complete(); }));
  finish(a);
  EXPECT_TRUE(waitUntil([&] { return statusOf(a) == SessionStatus::done; }));
}

}  // namespace
}  // namespace qs
