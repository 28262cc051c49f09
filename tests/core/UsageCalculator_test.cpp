#include "core/UsageCalculator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "core/BurnRate.h"
#include "core/JSONLine.h"
#include "core/UsageCache.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

using test::TempDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr Instant kHour = 3600;
constexpr Instant kDay = 86400;
// 2025-11-29T16:00:00Z
constexpr Instant kNow = 1764432000;

std::string iso(Instant t) {
  double whole = std::floor(t);
  int ms = static_cast<int>(std::lround((t - whole) * 1000));
  time_t s = static_cast<time_t>(whole);
  if (ms == 1000) { ++s; ms = 0; }
  struct tm g;
  gmtime_r(&s, &g);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", g.tm_year + 1900,
                g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, ms);
  return buf;
}

std::string num(double v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

struct Tokens {
  double input = 0, output = 0, cacheCreate = 0, cacheRead = 0;
};

// One content-block line of an assistant message, laid out as Claude Code writes it.
std::string assistantLine(const std::string& id, Instant time, Tokens t,
                          const std::string& model = "claude-opus-4-5-20251101",
                          const std::string& text = "done") {
  return R"({"parentUuid":"p1","isSidechain":false,"userType":"external","cwd":"/w","sessionId":"s1","version":"2.0.55","message":{"model":")" +
         model + R"(","id":")" + id +
         R"(","type":"message","role":"assistant","content":[{"type":"text","text":")" + text +
         R"("}],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":)" + num(t.input) +
         R"(,"cache_creation_input_tokens":)" + num(t.cacheCreate) +
         R"(,"cache_read_input_tokens":)" + num(t.cacheRead) +
         R"(,"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":0},"output_tokens":)" +
         num(t.output) + R"(,"service_tier":"standard"}},"requestId":"r1","type":"assistant","uuid":"u1","timestamp":")" +
         iso(time) + "\"}\n";
}

// Weight 1 per input token and nothing else, so totals read as input counts.
std::string line(const std::string& id, Instant time, double weight,
                 const std::string& model = "claude-opus-4-5-20251101") {
  return assistantLine(id, time, Tokens{weight, 0, 0, 0}, model);
}

std::string userLine(Instant time, std::size_t padding = 10) {
  return R"({"parentUuid":"p0","isSidechain":false,"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":")" +
         std::string(padding, 'x') + R"("}]},"uuid":"u0","timestamp":")" + iso(time) + "\"}\n";
}

std::size_t sampleCount(const UsageCalculator& calc) { return calc.messageCount(); }

UsageCalculator::Options options(std::size_t readChunk, bool keepMergedSamples, unsigned threads = 0) {
  UsageCalculator::Options o;
  o.readChunk = readChunk;
  o.keepMergedSamples = keepMergedSamples;
  o.threads = threads;
  return o;
}

class UsageCalculatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "projects";
    std::filesystem::create_directories(root);
    settings.claudeRoot = root;
    settings.weightInput = 1;
    settings.weightOutput = 0;
    settings.weightCacheCreate = 0;
    settings.weightCacheRead = 0;
    settings.fiveHourLimit = 1;
    settings.weeklyLimit = 1;
    settings.weeklyFableLimit = 1;
  }

  std::string put(const std::string& relative, const std::string& bytes, Instant mtime = kNow) {
    std::string path = root + "/" + relative;
    test::writeFile(path, bytes);
    test::setMtime(path, mtime);
    return path;
  }
  std::string add(const std::string& relative, const std::string& bytes, Instant mtime = kNow) {
    std::string path = root + "/" + relative;
    test::appendFile(path, bytes);
    test::setMtime(path, mtime);
    return path;
  }

  TempDir dir;
  std::string root;
  Settings settings;
};

TEST_F(UsageCalculatorTest, WeightsTheFourCountsAndLowerCasesTheModel) {
  Settings s = settings;
  s.weightInput = 1.0;
  s.weightOutput = 5.0;
  s.weightCacheCreate = 1.25;
  s.weightCacheRead = 0.1;
  put("p/a.jsonl", assistantLine("m1", kNow - kHour, Tokens{3, 7, 100, 1000}, "Claude-OPUS-4-1"));
  UsageCalculator calc;
  UsageSnapshot snap = calc.compute(s, kNow);
  const double expected = 3 * 1.0 + 7 * 5.0 + 100 * 1.25 + 1000 * 0.1;
  EXPECT_DOUBLE_EQ(snap.weekly.weightedTokens, expected);
  EXPECT_DOUBLE_EQ(snap.fiveHour.weightedTokens, expected);
  ASSERT_TRUE(snap.weeklyFable);
  EXPECT_DOUBLE_EQ(snap.weeklyFable->weightedTokens, expected);
  EXPECT_EQ(snap.scopedLabel, "Fable");
  EXPECT_EQ(snap.computedAt, kNow);

  const auto& state = calc.files().at(root + "/p/a.jsonl");
  const auto samples = calc.samples(s, kNow);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].model, "claude-opus-4-1");
  EXPECT_EQ(samples[0].time, kNow - kHour);
  EXPECT_EQ(samples[0].weighted, expected);
  EXPECT_EQ(state.messages, 1u);
  EXPECT_EQ(state.mtime, kNow);
  EXPECT_EQ(state.offset, test::readFile(root + "/p/a.jsonl").size());
  EXPECT_TRUE(state.carried.empty());

  // New weights apply to what was read before.
  s.weightOutput = 0;
  EXPECT_DOUBLE_EQ(calc.compute(s, kNow).weekly.weightedTokens, expected - 7 * 5.0);
  EXPECT_DOUBLE_EQ(calc.samples(s, kNow).at(0).weighted, expected - 7 * 5.0);
}

TEST_F(UsageCalculatorTest, LineWrittenInTwoPartsCountsOnceWhenItsLineFeedArrives) {
  std::string full = line("m1", kNow - kHour, 10);
  std::string path = put("p/a.jsonl", line("m0", kNow - 2 * kHour, 1) + full.substr(0, 120));
  UsageCalculator calc;
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 1);
  EXPECT_EQ(calc.files().at(path).carried, full.substr(0, 120));

  add("p/a.jsonl", full.substr(120, 50));
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 1);
  EXPECT_EQ(calc.files().at(path).carried, full.substr(0, 170));

  add("p/a.jsonl", full.substr(170));
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 11);
  EXPECT_EQ(calc.files().at(path).carried, "");
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 11);
  EXPECT_EQ(sampleCount(calc), 2u);
}

TEST_F(UsageCalculatorTest, TruncatedFileIsReadAgainFromItsStart) {
  std::string path = put("p/a.jsonl", line("a", kNow - 3 * kHour, 1) + line("b", kNow - 2 * kHour, 2) +
                                          line("c", kNow - kHour, 4));
  UsageCalculator calc;
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 7);

  // Shorter new content: "a" again with another weight, and a new "d".
  put("p/a.jsonl", line("a", kNow - 30, 16) + line("d", kNow - 20, 32));
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 48);
  EXPECT_EQ(calc.files().at(path).messages, 2u);
  EXPECT_EQ(calc.messageCount(), 2u);  // b and c are gone
  const auto samples = calc.samples(settings, kNow);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].time, kNow - 30);
  EXPECT_EQ(samples[0].weighted, 16);

  // Emptied: nothing stands.
  put("p/a.jsonl", "");
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 0);
  EXPECT_EQ(calc.files().at(path).offset, 0u);
}

TEST_F(UsageCalculatorTest, DeletedTranscriptKeepsItsSamplesUntilItsMtimeLeavesTheHorizon) {
  std::string path = put("p/a.jsonl", line("a", kNow - kHour, 5), kNow - 7 * kDay);
  UsageCalculator calc;
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 5);
  ::unlink(path.c_str());
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 5);
  EXPECT_EQ(calc.compute(settings, kNow + 4 * kHour).weekly.weightedTokens, 5);
  // Recorded mtime now - 7 d is no longer later than the horizon (7 d 5 h back).
  EXPECT_EQ(calc.compute(settings, kNow + 5 * kHour).weekly.weightedTokens, 0);
  EXPECT_TRUE(calc.files().empty());
}

TEST_F(UsageCalculatorTest, MissingProjectsDirectoryKeepsTheTable) {
  put("p/a.jsonl", line("a", kNow - kHour, 5));
  UsageCalculator calc;
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 5);
  std::filesystem::remove_all(root);
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 5);
  // Without a walk there is no pruning of the table either; the old sample just ages out.
  EXPECT_EQ(calc.compute(settings, kNow + 8 * kDay).weekly.weightedTokens, 0);
  EXPECT_EQ(calc.files().size(), 1u);
}


TEST_F(UsageCalculatorTest, PreFilterNeedsTheExactTypeTextAndUsage) {
  std::string spaced = line("spaced", kNow - kHour, 100);
  spaced.replace(spaced.find("\"type\":\"assistant\""), 18, "\"type\": \"assistant\"");
  // A progress line that nests an assistant message passes the text filter
  // but is no assistant line.
  std::string nested = R"({"type":"progress","data":{"message":{"type":"assistant","message":{"id":"nested","usage":{"input_tokens":1000}}}},"timestamp":")" +
                       iso(kNow - kHour) + "\"}\n";
  put("p/a.jsonl", spaced + nested + line("plain", kNow - kHour, 1));
  UsageCalculator calc;
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 1);
  EXPECT_EQ(sampleCount(calc), 1u);
}

// A streamed reply is several lines with one id; only the last carries the
// real output count. Each case writes files (and later appends), and gives
// the weekly total with the output weighing 1 and the input 1000, the
// number of messages and the block start it must end with.
TEST_F(UsageCalculatorTest, MessageCountsItsLargestCountsAtItsEarliestLine) {
  settings.weightInput = 1000;
  settings.weightOutput = 1;
  const Instant t = kNow - kHour;
  auto reply = [](const std::string& id, Instant time, double output, double input = 0,
                  const std::string& model = "claude-opus-4-5-20251101") {
    return assistantLine(id, time, Tokens{input, output, 0, 0}, model);
  };
  struct Write {
    std::string file;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Write> before;  // written, then a computation
    std::vector<Write> after;   // appended, then another computation
    double weekly;
    std::size_t messages;
    Instant blockStart;
    double scoped = -1;  // -1: the same as weekly
  } cases[] = {
      {"placeholder lines, then the last line with the real count",
       {{"a", reply("m", t, 1) + reply("m", t + 1, 1) + reply("m", t + 2, 480)}}, {}, 480, 1, t},
      {"the largest of each count, field by field",
       {{"a", reply("m", t, 1, 7) + reply("m", t + 1, 300, 5)}}, {}, 7 * 1000 + 300, 1, t},
      {"the earliest line's time, whatever the file order",
       {{"a", reply("m", t + 30, 90) + reply("m", t, 3)}}, {}, 90, 1, t},
      {"later lines read in a later computation update the message",
       {{"a", reply("m", t, 3) + reply("n", t + 5, 2)}},
       {{"a", reply("m", t + 1, 3) + reply("m", t + 2, 640)}}, 640 + 2, 2, t},
      {"a fork repeats the first lines in another file",
       {{"a", reply("m", t, 1) + reply("m", t + 1, 700)}, {"b", reply("m", t, 1) + reply("f", t + 60, 9)}},
       {}, 709, 2, t},
      {"the fork holds the last line",
       {{"a", reply("m", t, 3)}, {"b", reply("m", t, 3) + reply("m", t + 1, 333)}}, {}, 333, 1, t},
      {"the last line reaches a fork in a later computation",
       {{"a", reply("m", t, 3)}, {"b", reply("m", t, 3)}}, {{"b", reply("m", t + 1, 250)}}, 250, 1, t},
      {"the fork's copy is the earliest line",
       {{"a", reply("m", t, 80)}, {"b", reply("m", t - 7200, 1)}}, {}, 80, 1, t - 7200},
      {"the model of a line without one comes from the others",
       {{"a", R"({"type":"assistant","message":{"id":"m","usage":{"output_tokens":1}},"timestamp":")" +
                  iso(t) + "\"}\n" + reply("m", t + 1, 20, 0, "claude-sonnet-4-5")}},
       {}, 20, 1, t, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    Settings s = settings;
    s.claudeRoot = d.path();
    auto write = [&](const Write& w) {
      test::appendFile(d / (w.file + ".jsonl"), w.text);
      test::setMtime(d / (w.file + ".jsonl"), kNow);
    };
    for (const auto& w : c.before) write(w);
    UsageCalculator calc;
    UsageSnapshot first = calc.compute(s, kNow);
    for (const auto& w : c.after) write(w);
    UsageSnapshot snap = c.after.empty() ? first : calc.compute(s, kNow);
    EXPECT_EQ(snap.weekly.weightedTokens, c.weekly);
    EXPECT_EQ(snap.fiveHour.weightedTokens, c.weekly);
    ASSERT_TRUE(snap.weeklyFable);
    EXPECT_EQ(snap.weeklyFable->weightedTokens, c.scoped < 0 ? c.weekly : c.scoped);
    EXPECT_EQ(calc.messageCount(), c.messages);
    EXPECT_EQ(calc.samples(s, kNow).size(), c.messages);
    EXPECT_EQ(calc.currentBlockStart(), c.blockStart);
    // A calculator that reads everything at once agrees.
    UsageCalculator fresh;
    EXPECT_EQ(fresh.compute(s, kNow), snap);
  }
}

TEST_F(UsageCalculatorTest, BlockChainExample) {
  const Instant day = kNow - 16 * kHour;  // 00:00 of the day, now is 16:00
  put("p/a.jsonl", line("a", day + 10 * kHour, 1) + line("b", day + 12 * kHour, 2) +
                       line("c", day + 15.5 * kHour, 4));
  UsageCalculator calc;
  EXPECT_FALSE(calc.currentBlockStart());
  UsageSnapshot snap = calc.compute(settings, kNow);
  EXPECT_EQ(snap.fiveHour.weightedTokens, 4);
  EXPECT_EQ(snap.fiveHour.resetsIn, 16200.0);
  EXPECT_EQ(snap.fiveHour.limit, 4);
  EXPECT_EQ(calc.currentBlockStart(), day + 15.5 * kHour);
  EXPECT_EQ(snap.weekly.weightedTokens, 7);

  const auto samples = calc.samples(settings, kNow);
  ASSERT_EQ(samples.size(), 3u);
  auto [start, peak] = UsageWindows::deriveChain(samples);
  EXPECT_EQ(start, day + 15.5 * kHour);
  EXPECT_EQ(peak, 4);
}

// The replies of the open block, each message once, as the projection reads them.
TEST_F(UsageCalculatorTest, CurrentBlockSamplesAreTheCountedRepliesOfTheOpenBlock) {
  settings.fiveHourLimit = 700;
  put("p/a.jsonl", line("old", kNow - 8 * kHour, 500) + line("a", kNow - kHour, 100) +
                       line("b", kNow - 20 * 60, 50) + line("b", kNow - 20 * 60, 50) + line("c", kNow - 10 * 60, 50));
  put("q/b.jsonl", line("a", kNow - kHour, 100));  // a copy in another file
  UsageCalculator calc;
  UsageSnapshot snap = calc.compute(settings, kNow);
  EXPECT_EQ(snap.fiveHour.weightedTokens, 200);
  using Samples = std::vector<std::pair<Instant, double>>;
  EXPECT_EQ(calc.currentBlockSamples(), (Samples{{kNow - kHour, 100}, {kNow - 20 * 60, 50}, {kNow - 10 * 60, 50}}));
  // 100 tokens in the last half hour: 500 left at 1/18 per second, before the reset at now + 4 h.
  auto at = BurnRate::projectWindow(snap.fiveHour, calc.currentBlockStart(), calc.currentBlockSamples(), kNow);
  ASSERT_TRUE(at);
  EXPECT_NEAR(*at, kNow + 500 * 18, 1e-6);

  // Once the block is over there is nothing to project from.
  calc.compute(settings, kNow + 5 * kHour);
  EXPECT_TRUE(calc.currentBlockSamples().empty());
}

TEST_F(UsageCalculatorTest, FiveHourLimitIsAtLeastTheHeaviestBlock) {
  settings.fiveHourLimit = 100;
  put("p/a.jsonl", line("a", kNow - 20 * kHour, 200) + line("b", kNow - 18 * kHour, 50) +
                       line("c", kNow - kHour, 30));
  UsageSnapshot snap = UsageCalculator().compute(settings, kNow);
  EXPECT_EQ(snap.fiveHour.weightedTokens, 30);
  EXPECT_EQ(snap.fiveHour.limit, 250);
  EXPECT_EQ(snap.fiveHour.percent(), 12);

  settings.fiveHourLimit = 1000;
  EXPECT_EQ(UsageCalculator().compute(settings, kNow).fiveHour.limit, 1000);
}

TEST_F(UsageCalculatorTest, BlockOverMoreThanFiveHoursAgoGivesNothing) {
  put("p/a.jsonl", line("a", kNow - 5 * kHour, 9));
  UsageCalculator calc;
  // A block ends exactly five hours after its start.
  UsageSnapshot snap = calc.compute(settings, kNow);
  EXPECT_EQ(snap.fiveHour.weightedTokens, 0);
  EXPECT_FALSE(snap.fiveHour.resetsIn);
  EXPECT_EQ(snap.fiveHour.limit, 9);  // the old block still sets the limit
  EXPECT_EQ(calc.currentBlockStart(), kNow - 5 * kHour);
  EXPECT_EQ(calc.compute(settings, kNow + kDay).fiveHour.weightedTokens, 0);
  snap = calc.compute(settings, kNow - 1);
  EXPECT_EQ(snap.fiveHour.weightedTokens, 9);
  EXPECT_EQ(snap.fiveHour.resetsIn, 1.0);
}

TEST_F(UsageCalculatorTest, BlockStartPersistsAndOnlyMovesForward) {
  put("p/a.jsonl", line("a", kNow - 2 * kHour, 1));
  UsageCalculator calc;
  calc.compute(settings, kNow);
  EXPECT_EQ(calc.currentBlockStart(), kNow - 2 * kHour);
  // A sample inside the current block does not move it, one after it starts the next.
  add("p/a.jsonl", line("b", kNow + kHour, 2));
  EXPECT_EQ(calc.compute(settings, kNow + kHour).fiveHour.weightedTokens, 3);
  EXPECT_EQ(calc.currentBlockStart(), kNow - 2 * kHour);
  add("p/a.jsonl", line("c", kNow + 4 * kHour, 4));
  UsageSnapshot snap = calc.compute(settings, kNow + 4 * kHour);
  EXPECT_EQ(calc.currentBlockStart(), kNow + 4 * kHour);
  EXPECT_EQ(snap.fiveHour.weightedTokens, 4);

  // Days later the samples that built the chain are gone, the start stays.
  UsageSnapshot later = calc.compute(settings, kNow + 9 * kDay);
  EXPECT_EQ(later.weekly.weightedTokens, 0);
  EXPECT_EQ(calc.currentBlockStart(), kNow + 4 * kHour);
}

TEST_F(UsageCalculatorTest, WeekFollowsTheAnchorOrRolls) {
  put("p/a.jsonl", line("old", kNow - 4 * kDay - 1, 1) + line("in", kNow - 4 * kDay + 1, 2) +
                       line("rolling", kNow - 7 * kDay + 60, 4) + line("gone", kNow - 7 * kDay - 60, 8) +
                       line("future", kNow + 60, 16));
  settings.weeklyResetDate = kNow + 3 * kDay;
  UsageSnapshot anchored = UsageCalculator().compute(settings, kNow);
  EXPECT_EQ(anchored.weekly.weightedTokens, 2);
  EXPECT_EQ(anchored.weekly.resetsIn, 3 * kDay);
  ASSERT_TRUE(anchored.weeklyFable);
  EXPECT_EQ(anchored.weeklyFable->resetsIn, 3 * kDay);

  // Anchored exactly a week back: a new week begins now and holds nothing yet.
  settings.weeklyResetDate = kNow - UsageCalculator::kWeek;
  UsageSnapshot weekAgo = UsageCalculator().compute(settings, kNow);
  EXPECT_EQ(weekAgo.weekly.resetsIn, UsageCalculator::kWeek);
  EXPECT_EQ(weekAgo.weekly.weightedTokens, 0);

  settings.weeklyResetDate = kNow - UsageCalculator::kWeek - 1;
  UsageSnapshot justAfter = UsageCalculator().compute(settings, kNow);
  EXPECT_EQ(justAfter.weekly.resetsIn, UsageCalculator::kWeek - 1);
  EXPECT_EQ(justAfter.weekly.weightedTokens, 0);

  settings.weeklyResetDate = kNow - UsageCalculator::kWeek + 30;
  EXPECT_EQ(UsageCalculator().compute(settings, kNow).weekly.weightedTokens, 1 + 2 + 4);

  settings.weeklyResetDate.reset();
  UsageSnapshot rolling = UsageCalculator().compute(settings, kNow);
  EXPECT_EQ(rolling.weekly.weightedTokens, 1 + 2 + 4);
  EXPECT_FALSE(rolling.weekly.resetsIn);
  EXPECT_FALSE(rolling.weeklyFable->resetsIn);
  EXPECT_EQ(rolling.weekly.limit, 7);  // grown past the configured 1
}

TEST_F(UsageCalculatorTest, ScopedTotalByModelFamily) {
  struct Case {
    std::string model;
    bool scoped;
  } cases[] = {
      {"claude-opus-4-1", true},  {"claude-sonnet-4-5", false}, {"Claude-Fable-2", true},
      {"mythos-preview", true},   {"claude-haiku-4-5", false},  {"", false},
      {"<synthetic>", false},
  };
  std::string text;
  double expected = 0;
  int i = 0;
  for (const auto& c : cases) {
    double weight = std::ldexp(1.0, i);
    text += line("m" + std::to_string(i++), kNow - kHour, weight, c.model);
    if (c.scoped) expected += weight;
  }
  // No model at all.
  text += R"({"type":"assistant","message":{"id":"nomodel","usage":{"input_tokens":1000}},"timestamp":")" +
          iso(kNow - kHour) + "\"}\n";
  put("p/a.jsonl", text);
  UsageSnapshot snap = UsageCalculator().compute(settings, kNow);
  ASSERT_TRUE(snap.weeklyFable);
  EXPECT_EQ(snap.weeklyFable->weightedTokens, expected);
  EXPECT_EQ(snap.weekly.weightedTokens, 127 + 1000);
  EXPECT_EQ(snap.weeklyFable->limit, expected);
}

TEST_F(UsageCalculatorTest, OnlyRecentJsonlRegularFilesAreRead) {
  const std::string recent = line("r", kNow - kHour, 1);
  put("p/a.jsonl", recent);
  put("p/old.jsonl", line("o1", kNow - kHour, 2), kNow - UsageCalculator::kHorizon - 1);
  put("p/edge.jsonl", line("o2", kNow - kHour, 4), kNow - UsageCalculator::kHorizon);
  put("p/notes.json", line("j", kNow - kHour, 8));
  put("p/a.JSONL", line("u", kNow - kHour, 16));
  put("p/.hidden.jsonl", line("h", kNow - kHour, 32));
  put(".cache/x.jsonl", line("hd", kNow - kHour, 64));
  put("p/deep/er/still.jsonl", line("d", kNow - kHour, 128));
  std::filesystem::create_directories(root + "/p/dir.jsonl");
  put("p/dir.jsonl/inner.jsonl", line("i", kNow - kHour, 256));
  std::string outside = dir / "outside.jsonl";
  test::writeFile(outside, line("s", kNow - kHour, 512));
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/p/link.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), (root + "/p/linkdir").c_str()), 0);

  UsageCalculator calc;
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 1 + 128 + 256);
  std::set<std::string> keys;
  for (const auto& [path, state] : calc.files()) keys.insert(path);
  EXPECT_EQ(keys, (std::set<std::string>{root + "/p/a.jsonl", root + "/p/deep/er/still.jsonl",
                                         root + "/p/dir.jsonl/inner.jsonl"}));
}

TEST_F(UsageCalculatorTest, LinesMissingAPartAreSkipped) {
  const std::string ts = iso(kNow - kHour);
  const std::string lines[] = {
      R"({"type":"assistant","message":{"usage":{"input_tokens":1}},"timestamp":")" + ts + "\"}",
      R"({"type":"assistant","message":{"id":7,"usage":{"input_tokens":1}},"timestamp":")" + ts + "\"}",
      R"({"type":"assistant","message":{"id":"x1","usage_":{},"note":"usage"},"timestamp":")" + ts + "\"}",
      R"({"type":"assistant","message":{"id":"x2","usage":[1]},"timestamp":")" + ts + "\"}",
      R"({"type":"assistant","message":{"id":"x3","usage":{"input_tokens":1}}})",
      R"({"type":"assistant","message":{"id":"x4","usage":{"input_tokens":1}},"timestamp":"yesterday"})",
      R"({"type":"assistant","message":{"id":"x5","usage":{"input_tokens":1}},"timestamp":12})",
      R"({"type":"assistant","message":{"id":"x6","usage":{"input_tokens":1}},"timestamp":")" +
          iso(kNow - UsageCalculator::kHorizon) + "\"}",
      R"({"type":"assistant","message":"{\"id\":\"x7\",\"usage\":{}}","timestamp":")" + ts + "\"}",
      R"({"type":"assistantx","message":{"id":"x8","usage":{}},"timestamp":")" + ts + "\"}",
      R"([{"type":"assistant","message":{"id":"x9","usage":{}},"timestamp":")" + ts + "\"}]",
      R"({"type":"assistant","message":{"id":"x10","usage":{"input_tokens":1}},"timestamp":")" + ts + "\"",
      R"({"type":"assistant","message":{"id":"x11","usage":{"input_tokens":1}},"timestamp":")" + ts + "\"} {}",
      R"({"type":"assistant","message":{"id":"x12","usage":{"input_tokens":1,}},"timestamp":")" + ts + "\"}",
      R"({"type":"assistant","message":{"id":"x13" "usage":{"input_tokens":1}},"timestamp":")" + ts + "\"}",
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l);
    test::TempDir d;
    Settings s = settings;
    s.claudeRoot = d.path();
    test::writeFile(d / "a.jsonl", l + "\n" + line("ok", kNow - kHour, 1));
    test::setMtime(d / "a.jsonl", kNow);
    UsageCalculator calc;
    EXPECT_EQ(calc.compute(s, kNow).weekly.weightedTokens, 1);
    EXPECT_EQ(sampleCount(calc), 1u);
  }
  // An expired line does not claim its id: a later, recent copy still counts.
  put("p/a.jsonl", line("late", kNow - UsageCalculator::kHorizon - 5, 3) + line("late", kNow - kHour, 5));
  EXPECT_EQ(UsageCalculator().compute(settings, kNow).weekly.weightedTokens, 5);
}

TEST_F(UsageCalculatorTest, BrokenNumbersCountAsNothing) {
  const std::string ts = iso(kNow - kHour);
  auto usageLine = [&](const std::string& id, const std::string& usage) {
    return R"({"type":"assistant","message":{"id":")" + id + R"(","usage":{)" + usage +
           R"(}},"timestamp":")" + ts + "\"}\n";
  };
  settings.weightOutput = 10;
  put("p/a.jsonl",
      usageLine("a", R"("input_tokens":1e400,"output_tokens":2)") +
          usageLine("b", R"("input_tokens":-5,"output_tokens":2)") +
          usageLine("c", R"("input_tokens":1e300,"output_tokens":2)") +
          usageLine("d", R"("input_tokens":123456789012345678901234567890,"output_tokens":2)") +
          usageLine("e", R"("input_tokens":"12","output_tokens":2)") +
          usageLine("f", R"("input_tokens":null,"output_tokens":true)") +
          usageLine("g", R"("input_tokens":{"n":1},"output_tokens":[3])") +
          usageLine("h", R"("input_tokens":3.5,"output_tokens":0.5)"));
  UsageCalculator calc;
  UsageSnapshot snap = calc.compute(settings, kNow);
  EXPECT_EQ(sampleCount(calc), 8u);
  EXPECT_EQ(snap.weekly.weightedTokens, 5 * 20 + 3.5 + 5);
  EXPECT_TRUE(std::isfinite(snap.fiveHour.limit));

  // Weights too large for the product: the message weighs nothing rather than infinity.
  settings.weightInput = 1e308;
  put("q/b.jsonl", line("big", kNow - kHour, 1e10));
  UsageSnapshot huge = UsageCalculator().compute(settings, kNow);
  EXPECT_TRUE(std::isfinite(huge.weekly.weightedTokens));
}

TEST_F(UsageCalculatorTest, FarFutureTimestampDoesNotCaptureTheBlock) {
  put("p/a.jsonl", line("future", kNow + 365 * kDay, 1000) + line("soon", kNow + kHour, 2) +
                       line("now", kNow - kHour, 1));
  UsageCalculator calc;
  UsageSnapshot snap = calc.compute(settings, kNow);
  EXPECT_EQ(calc.currentBlockStart(), kNow - kHour);
  EXPECT_EQ(snap.fiveHour.weightedTokens, 3);  // a sample ahead within a block still counts
  EXPECT_EQ(snap.fiveHour.limit, 3);
  EXPECT_EQ(snap.weekly.weightedTokens, 1);
}

TEST_F(UsageCalculatorTest, InvalidUtf8IsReadAsReplacementCharacters) {
  std::string bad = line("m1", kNow - kHour, 3, "claude-opus-4");
  bad.replace(bad.find("done"), 4, "do\xff\xfe\xc3");
  put("p/a.jsonl", bad + line("m2", kNow - kHour, 4, "claude-opus\xe2\x82"));
  UsageCalculator calc;
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 7);
  std::set<std::string> models;
  for (const auto& sample : calc.samples(settings, kNow)) models.insert(sample.model);
  EXPECT_EQ(models, (std::set<std::string>{"claude-opus-4", "claude-opus\xef\xbf\xbd"}));
}

TEST_F(UsageCalculatorTest, ChunkBoundariesInsideLines) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += userLine(kNow - kHour, static_cast<std::size_t>(i * 37 % 300));
    text += line("m" + std::to_string(i), kNow - kHour + i, i + 1);
    if (i % 7 == 0) text += "\n\n";  // empty lines are nothing
  }
  put("p/a.jsonl", text);
  UsageCalculator reference;
  reference.compute(settings, kNow);
  const auto expected = reference.samples(settings, kNow);
  ASSERT_EQ(expected.size(), 40u);
  for (std::size_t chunk : {1u, 2u, 7u, 64u, 333u, 4096u}) {
    UsageCalculator calc(options(chunk, true));
    calc.compute(settings, kNow);
    EXPECT_EQ(calc.samples(settings, kNow), expected) << chunk;
  }
}

TEST_F(UsageCalculatorTest, LineAcrossTheFourMebibyteChunk) {
  // A user line ending a little before the first chunk boundary, then an
  // assistant line that straddles it, then one after.
  std::string first = line("before", kNow - kHour, 1);
  std::string straddling = line("across", kNow - kHour, 2);
  std::size_t fill = UsageCalculator::kReadChunk - first.size() - straddling.size() / 2 - userLine(0, 0).size();
  std::string text = first + userLine(kNow - kHour, fill) + straddling + line("after", kNow - kHour, 4);
  ASSERT_LT(text.find("across"), UsageCalculator::kReadChunk);
  ASSERT_GT(text.find("across") + straddling.size(), UsageCalculator::kReadChunk);
  put("p/a.jsonl", text);
  UsageCalculator calc;
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 7);
}

// A preallocated or NUL-filled transcript is one line without end: only a
// bounded part of it is ever held, and what follows its line feed still counts.
TEST_F(UsageCalculatorTest, LineWithoutEndIsHeldOnlyUpToTheBound) {
  const std::size_t huge = UsageCalculator::kMaxLineBytes + (3 << 20);
  for (std::size_t chunk : {std::size_t(1) << 20, UsageCalculator::kReadChunk}) {
    std::string path = put("p/a.jsonl", line("m0", kNow - 2 * kHour, 1) + std::string(huge, '\0'));
    UsageCalculator calc(options(chunk, true));
    EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 1) << chunk;
    EXPECT_LE(calc.files().at(path).carried.size(), UsageCalculator::kMaxLineBytes) << chunk;

    // The end of the endless line looks like a usage line: it must not count.
    std::string ghost = line("ghost", kNow - kHour, 100);
    ghost.pop_back();
    add("p/a.jsonl", std::string(huge, '\0') + ghost);
    EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 1) << chunk;
    EXPECT_LE(calc.files().at(path).carried.size(), UsageCalculator::kMaxLineBytes) << chunk;

    add("p/a.jsonl", "\n" + line("m1", kNow - kHour, 10));
    EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 11) << chunk;
    EXPECT_EQ(calc.files().at(path).carried, "") << chunk;
    EXPECT_EQ(sampleCount(calc), 2u) << chunk;
  }
}

TEST_F(UsageCalculatorTest, LargeFilesArePrunedToTheHorizon) {
  std::string text;
  const int n = static_cast<int>(UsageCalculator::kPruneThreshold) + 50;
  for (int i = 0; i < n; ++i) text += line("m" + std::to_string(i), kNow - 6 * kDay + i, 1);
  std::string path = put("p/a.jsonl", text);
  UsageCalculator calc;
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, n);
  EXPECT_EQ(calc.files().at(path).messages, static_cast<std::size_t>(n));
  // Two days on, every message is older than the horizon: past the threshold,
  // they are dropped at once.
  const Instant later = kNow + 2 * kDay;
  EXPECT_EQ(calc.compute(settings, later).weekly.weightedTokens, 0);
  EXPECT_EQ(calc.messageCount(), 0u);
  EXPECT_EQ(calc.files().at(path).messages, 0u);
  add("p/a.jsonl", line("new", later - kHour, 1), later);
  EXPECT_EQ(calc.compute(settings, later).weekly.weightedTokens, 1);
  EXPECT_EQ(calc.files().at(path).messages, 1u);

  // A few expired messages among many recent ones are kept until they are many.
  std::string few;
  for (int i = 0; i < 10; ++i) few += line("old" + std::to_string(i), later - 6 * kDay, 1);
  put("q/b.jsonl", few, later);
  UsageCalculator small;
  EXPECT_EQ(small.compute(settings, later).weekly.weightedTokens, 10 + 1);
  EXPECT_EQ(small.compute(settings, later + 2 * kDay).weekly.weightedTokens, 1);
  EXPECT_EQ(small.messageCount(), 11u);
}

// The kept merged list must give exactly what rebuilding it from the file
// table gives, through appends, partial lines, truncation, deletion, pruning,
// copies of a message in several files and time running on.
TEST_F(UsageCalculatorTest, KeptSampleListMatchesRebuildingIt) {
  std::mt19937 random(20251129);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> names = {"a/1.jsonl", "a/2.jsonl", "b/3.jsonl", "b/c/4.jsonl", "5.jsonl"};
  std::map<std::string, std::string> pending;  // a line kept back to finish later
  UsageCalculator kept, rebuilt(options(UsageCalculator::kReadChunk, false));
  Instant now = kNow;
  settings.weeklyResetDate = kNow - 2.5 * kDay;

  auto someLines = [&](int count, bool allowPartial, const std::string& name) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      Instant t = now - pick(8 * 24 * 60) * 60.0 + pick(1000) / 1000.0;
      std::string model = pick(3) ? "claude-opus-4-5" : "claude-sonnet-4-5";
      text += line("m" + std::to_string(pick(60)), t, 1 + pick(1000), model);
    }
    if (allowPartial && pick(3) == 0) {
      std::string l = line("p" + std::to_string(pick(60)), now - pick(600), 7);
      std::size_t cut = 1 + static_cast<std::size_t>(pick(static_cast<int>(l.size()) - 1));
      text += l.substr(0, cut);
      pending[name] = l.substr(cut);
    }
    return text;
  };

  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE(step);
    const std::string& name = names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
    const std::string path = root + "/" + name;
    switch (pick(8)) {
      case 0:
      case 1:
      case 2: {
        std::string text = pending.count(name) ? pending[name] : "";
        pending.erase(name);
        add(name, text + someLines(1 + pick(6), true, name), now);
        break;
      }
      case 3:
        pending.erase(name);
        put(name, someLines(pick(3), false, name), now);  // rewritten, often shorter
        break;
      case 4:
        pending.erase(name);
        ::unlink(path.c_str());
        break;
      case 5:
        now += pick(3 * 24) * kHour + pick(3600);
        for (const auto& n : names)
          if (test::exists(root + "/" + n) && pick(2)) test::setMtime(root + "/" + n, now);
        break;
      case 6:
        if (step % 40 == 6) {  // now and then a file past the pruning threshold
          std::string text;
          for (std::size_t i = 0; i < UsageCalculator::kPruneThreshold + 10; ++i)
            text += line("bulk" + std::to_string(i), now - 7 * kDay + static_cast<double>(i) * 60, 1);
          pending.erase(name);
          put(name, text, now);
        }
        break;
      default:
        break;  // nothing changed
    }
    UsageSnapshot a = kept.compute(settings, now);
    UsageSnapshot b = rebuilt.compute(settings, now);
    ASSERT_EQ(a, b) << "weekly " << a.weekly.weightedTokens << " vs " << b.weekly.weightedTokens;
    ASSERT_EQ(kept.currentBlockStart(), rebuilt.currentBlockStart());
  }
}

// Many messages, then replies appended a few at a time just before the
// latest ones (so they merge into the kept order near its end) and their
// later lines: the merged calculator finds each moved message again.
TEST_F(UsageCalculatorTest, AppendedRepliesMergeIntoTheKeptOrder) {
  settings.weightOutput = 1;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += line("base" + std::to_string(i), kNow - 2 * kDay + i * 30.0, 1);
  put("p/a.jsonl", text);
  put("p/b.jsonl", line("other", kNow - kHour, 1));
  UsageCalculator kept, rebuilt(options(UsageCalculator::kReadChunk, false));
  ASSERT_EQ(kept.compute(settings, kNow), rebuilt.compute(settings, kNow));
  std::mt19937 random(7);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::string more;
    for (int k = 0; k < 3; ++k) {
      const std::string id = "new" + std::to_string(round) + "-" + std::to_string(k);
      const Instant t = kNow - 2 * kDay + 4990 * 30.0 - static_cast<double>(random() % 3000);
      more += assistantLine(id, t, Tokens{1, 1, 0, 0}) + assistantLine(id, t + 1, Tokens{1, 100.0 + round, 0, 0});
    }
    // A later line of a base message that has moved.
    more += assistantLine("base" + std::to_string(4999 - round), kNow - 1, Tokens{1, 50, 0, 0});
    add(round % 2 ? "p/a.jsonl" : "p/b.jsonl", more);
    UsageSnapshot a = kept.compute(settings, kNow);
    ASSERT_EQ(a, rebuilt.compute(settings, kNow));
    ASSERT_EQ(kept.samples(settings, kNow), rebuilt.samples(settings, kNow));
    ASSERT_EQ(kept.messageCount(), 5001u + 3u * static_cast<unsigned>(round + 1));
  }
  UsageCalculator fresh;
  EXPECT_EQ(fresh.compute(settings, kNow).weekly, kept.compute(settings, kNow).weekly);
}

// A message with lines in several files loses only the lines of a file that
// is truncated or drops out of the horizon; at every step the figures equal
// those of a calculator that reads the tree as it now stands.
TEST_F(UsageCalculatorTest, CopiesInOtherFilesOutliveATruncatedOrDroppedFile) {
  settings.weightOutput = 1;
  const Instant t = kNow - kHour;
  auto reply = [](const std::string& id, Instant time, double output) {
    return assistantLine(id, time, Tokens{0, output, 0, 0});
  };
  put("a.jsonl", reply("m", t, 5) + reply("k", t, 1));
  put("b.jsonl", reply("m", t + 1, 50) + reply("n", t, 2));
  put("c.jsonl", reply("m", t - 60, 3) + reply("k", t, 7));
  UsageCalculator calc;
  auto agrees = [&](double weekly, Instant blockStart) {
    UsageSnapshot snap = calc.compute(settings, kNow);
    EXPECT_EQ(snap.weekly.weightedTokens, weekly);
    UsageCalculator fresh;
    EXPECT_EQ(fresh.compute(settings, kNow), snap);
    EXPECT_EQ(fresh.samples(settings, kNow), calc.samples(settings, kNow));
    EXPECT_EQ(fresh.currentBlockStart(), blockStart);
  };
  {
    SCOPED_TRACE("all three");
    agrees(50 + 7 + 2, t - 60);
  }
  {
    SCOPED_TRACE("b truncated to its other message");
    put("b.jsonl", reply("n", t, 2));
    agrees(5 + 7 + 2, t - 60);
  }
  {
    SCOPED_TRACE("b and c leave the horizon in one computation");
    UsageCalculator aging;
    put("b.jsonl", reply("m", t + 1, 50) + reply("n", t, 2), kNow - 7 * kDay);
    put("c.jsonl", reply("m", t - 60, 3) + reply("k", t, 7), kNow - 7 * kDay);
    EXPECT_EQ(aging.compute(settings, kNow).weekly.weightedTokens, 50 + 7 + 2);
    // Five hours on, their recorded times are behind the horizon, their lines are not.
    const Instant later = kNow + 5 * kHour + 1;
    UsageSnapshot snap = aging.compute(settings, later);
    EXPECT_EQ(snap.weekly.weightedTokens, 5 + 1);
    EXPECT_EQ(aging.files().size(), 1u);
    EXPECT_EQ(aging.messageCount(), 2u);
    UsageCalculator fresh;
    EXPECT_EQ(fresh.compute(settings, later), snap);
    EXPECT_EQ(fresh.samples(settings, later), aging.samples(settings, later));
  }
  {
    SCOPED_TRACE("a truncated: k stays with c's line");
    test::setMtime(root + "/b.jsonl", kNow - 8 * kDay);
    test::setMtime(root + "/c.jsonl", kNow);
    put("a.jsonl", reply("z", t, 100));
    UsageCalculator both;
    both.compute(settings, kNow);
    put("a.jsonl", reply("k", t, 1));
    EXPECT_EQ(both.compute(settings, kNow).weekly.weightedTokens, 7 + 3);
    EXPECT_EQ(both.messageCount(), 2u);
  }
}

TEST_F(UsageCalculatorTest, CopyOfAMessageInAnotherFileTakesOverWhenTheFirstAges) {
  // The first file in walk order holds an older copy, inside the horizon but
  // before the (rolling) week; it claims the message until it ages out.
  put("a/x.jsonl", line("dup", kNow - 7 * kDay - 4 * kHour, 8));
  put("b/y.jsonl", line("dup", kNow - kHour, 8) + line("own", kNow - kHour, 1));
  UsageCalculator kept, rebuilt(options(UsageCalculator::kReadChunk, false));
  for (UsageCalculator* calc : {&kept, &rebuilt})
    EXPECT_EQ(calc->compute(settings, kNow).weekly.weightedTokens, 1);
  // 2 h on the old copy is behind the horizon (7 d 5 h), its file is not.
  const Instant later = kNow + 2 * kHour;
  for (UsageCalculator* calc : {&kept, &rebuilt})
    EXPECT_EQ(calc->compute(settings, later).weekly.weightedTokens, 1 + 8);
}

// Every run of a panel or a one-shot command starts from the cache: after
// any change of the tree, and a clock that moves on, it must give exactly
// what a run that reads everything gives.
TEST_F(UsageCalculatorTest, StartFromTheCacheGivesTheColdFiguresAfterEveryChange) {
  const std::string cache = dir / "cache/quillstone/usage.cache";
  UsageCalculator::Options cached;
  cached.cachePath = cache;
  int n = 0;
  auto next = [&](double weight, Instant at = kNow - kHour) { return line("w" + std::to_string(n++), at, weight); };
  const std::string elsewhere = dir / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  Instant now = kNow;
  put("p/a.jsonl", next(1) + next(2, kNow - 3 * kDay));
  put("p/b.jsonl", next(4) + assistantLine("frac", kNow - kHour, Tokens{0.5, 7, 0, 0}, "claude-haiku"));
  // One reply whose lines straddle the horizon once the clock moves on: a
  // cold run then counts only its later line.
  put("p/edge.jsonl", line("edge", kNow - UsageCalculator::kHorizon + 30, 8) +
                          line("edge", kNow - UsageCalculator::kHorizon + 300, 16) + next(32));
  // The same reply in two files (a forked session).
  put("p/fork.jsonl", line("shared", kNow - 2 * kHour, 64) + next(128));
  const std::string pending = next(256);
  put("p/pending.jsonl", next(512) + pending.substr(0, 50));
  UsageCalculator(cached).compute(settings, now);

  struct Change {
    const char* name;
    std::function<void()> apply;
  } changes[] = {
      {"nothing", [] {}},
      {"appended", [&] { add("p/a.jsonl", next(1024)); }},
      {"partial line completed", [&] { add("p/pending.jsonl", pending.substr(50)); }},
      {"new file in new directories", [&] { put("q/r/s/d.jsonl", next(2048) + line("shared", kNow - 2 * kHour, 64)); }},
      {"truncated", [&] { put("p/b.jsonl", next(4096)); }},
      {"rewritten to the same size and time", [&] {
         const std::string path = root + "/p/a.jsonl";
         std::string bytes = test::readFile(path);
         const auto at = bytes.find("\"input_tokens\":1");
         ASSERT_NE(at, std::string::npos);
         bytes[at + 15] = '9';
         put("p/a.jsonl", bytes);
       }},
      {"the same inode with other bytes, grown", [&] {
         const std::string path = root + "/p/fork.jsonl";
         const auto size = std::filesystem::file_size(path);
         std::string bytes = next(8192);
         bytes += userLine(kNow - kHour, size + 100);
         put("p/fork.jsonl", bytes);
       }},
      {"rotated", [&] { std::filesystem::rename(root + "/q/r/s/d.jsonl", root + "/q/d.1.jsonl"); }},
      {"deleted", [&] { std::filesystem::remove(root + "/p/pending.jsonl"); }},
      {"replaced by another file", [&] {
         test::writeFile(elsewhere + "/b.jsonl", next(16384));
         test::setMtime(elsewhere + "/b.jsonl", kNow);
         std::filesystem::rename(elsewhere + "/b.jsonl", root + "/p/b.jsonl");
       }},
      {"the clock passes the first line of a reply", [&] { now = kNow + 60; }},
      {"touched out of the horizon", [&] { test::setMtime(root + "/p/a.jsonl", kNow - 8 * kDay); }},
      {"a day later", [&] { now = kNow + kDay; }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply();
    UsageCalculator warm(cached), cold;
    const UsageSnapshot a = warm.compute(settings, now), b = cold.compute(settings, now);
    EXPECT_EQ(a, b);
    EXPECT_EQ(warm.samples(settings, now), cold.samples(settings, now));
    EXPECT_EQ(warm.currentBlockStart(), cold.currentBlockStart());
    EXPECT_TRUE(warm.startedFromCache());
  }
}

// What the cache spares: a start after an append reads only the new bytes.
TEST_F(UsageCalculatorTest, StartFromTheCacheReadsOnlyWhatWasAppended) {
  UsageCalculator::Options cached;
  cached.cachePath = dir / "cache/usage.cache";
  const std::string path = put("p/a.jsonl", line("one", kNow - kHour, 1) + userLine(kNow - kHour, 100000));
  UsageCalculator(cached).compute(settings, kNow);
  // A reply planted in the middle of the bytes already read (away from the
  // hashed ends), then a real append: read again, the plant would count.
  std::string bytes = test::readFile(path);
  const std::string planted = "\"}]}}\n" + line("planted", kNow - kHour, 100) + "{\"x\":\"";
  const auto middle = bytes.size() / 2;
  ASSERT_EQ(bytes.substr(middle, planted.size()), std::string(planted.size(), 'x'));
  bytes.replace(middle, planted.size(), planted);
  put("p/a.jsonl", bytes + line("two", kNow - kHour, 2));
  UsageCalculator warm(cached);
  EXPECT_EQ(warm.compute(settings, kNow).weekly.weightedTokens, 1 + 2);
  EXPECT_TRUE(warm.startedFromCache());
  EXPECT_EQ(warm.files().at(path).offset, std::filesystem::file_size(path));
  EXPECT_EQ(UsageCalculator().compute(settings, kNow).weekly.weightedTokens, 1 + 100 + 2);
}

// A cache that is damaged, of another version, of another tree or too large
// is ignored (the figures are the cold ones) and replaced by a good one.
TEST_F(UsageCalculatorTest, BadCacheIsIgnoredAndRebuilt) {
  const std::string cache = dir / "cache/usage.cache";
  UsageCalculator::Options cached;
  cached.cachePath = cache;
  put("p/a.jsonl", line("one", kNow - kHour, 1) + line("two", kNow - 2 * kHour, 2));
  put("p/b.jsonl", line("one", kNow - kHour, 1) + line("three", kNow - kHour, 4));
  UsageCalculator(cached).compute(settings, kNow);
  const std::string good = test::readFile(cache);
  ASSERT_GT(good.size(), 64u);
  {
    UsageCalculator probe;
    ASSERT_TRUE(UsageCache::decode(probe, good, settings.claudeRoot, kNow - UsageCalculator::kHorizon));
  }
  struct Case {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"cut short", [&] { test::writeFile(cache, good.substr(0, good.size() / 2)); }},
      {"a byte flipped", [&] {
         std::string bad = good;
         bad[bad.size() - 9] ^= 0x40;
         test::writeFile(cache, bad);
       }},
      {"another version", [&] {
         std::string bad = good;
         bad[8] = static_cast<char>(bad[8] + 1);
         test::writeFile(cache, bad);
       }},
      {"bytes after the end", [&] { test::writeFile(cache, good + "x"); }},
      {"empty", [&] { test::writeFile(cache, ""); }},
      {"larger than the bound", [&] {
         test::writeFile(cache, good);
         ASSERT_EQ(::truncate(cache.c_str(), static_cast<off_t>(UsageCache::kMaxBytes + 1)), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    // Changed since, so the run must read and then write.
    add("p/a.jsonl", userLine(kNow - kHour));
    UsageCalculator fromBad(cached);
    EXPECT_EQ(fromBad.compute(settings, kNow).weekly.weightedTokens, 1 + 2 + 4);
    EXPECT_FALSE(fromBad.startedFromCache());
    UsageCalculator probe;
    EXPECT_TRUE(UsageCache::load(probe, cache, settings.claudeRoot, kNow - UsageCalculator::kHorizon));
  }
  UsageCalculator probe;
  EXPECT_FALSE(UsageCache::load(probe, cache, dir / "other", kNow - UsageCalculator::kHorizon));
}

// The cache holds what the user's transcripts say: the file only for the
// user, in a directory only for the user, where XDG says caches go.
TEST_F(UsageCalculatorTest, CacheLivesUnderTheCacheHomeForTheUserAlone) {
  const std::string cacheHome = dir / "xdg-cache";
  test::ScopedEnv xdg("XDG_CACHE_HOME", cacheHome);
  EXPECT_EQ(UsageCache::defaultPath(), cacheHome + "/quillstone/usage.cache");
  UsageCalculator::Options cached;
  cached.cachePath = UsageCache::defaultPath();
  put("p/a.jsonl", line("one", kNow - kHour, 1));
  UsageCalculator(cached).compute(settings, kNow);
  struct stat st;
  ASSERT_EQ(stat(cached.cachePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((cacheHome + "/quillstone").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    test::ScopedEnv relative("XDG_CACHE_HOME", "relative/cache");
    test::ScopedEnv home("HOME", dir / "home");
    EXPECT_EQ(UsageCache::defaultPath(), dir / "home/.cache/quillstone/usage.cache");
  }
}

// Many files read on several threads give the table one thread gives.
TEST_F(UsageCalculatorTest, ThreadCountDoesNotChangeTheFigures) {
  std::mt19937 random(11);
  for (int f = 0; f < 40; ++f) {
    std::string bytes;
    for (int k = 0; k < 30; ++k) {
      // Ids shared between files, streamed lines, several models.
      const std::string id = "m" + std::to_string(random() % 600);
      const Instant at = kNow - static_cast<double>(random() % 600000);
      const char* model = random() % 3 ? "claude-opus-4-5" : "claude-haiku-4-5";
      bytes += assistantLine(id, at, Tokens{double(random() % 100), double(random() % 50), 1, 2}, model);
      if (k % 7 == 0) bytes += userLine(at, 3000);
    }
    put("p" + std::to_string(f % 5) + "/f" + std::to_string(f) + ".jsonl", bytes);
  }
  UsageCalculator one(options(UsageCalculator::kReadChunk, true, 1));
  const UsageSnapshot reference = one.compute(settings, kNow);
  ASSERT_GT(reference.weekly.weightedTokens, 0);
  for (unsigned threads : {2u, 3u, 8u, 64u}) {
    SCOPED_TRACE(threads);
    UsageCalculator::Options options;
    options.threads = threads;
    options.readChunk = 4096;
    UsageCalculator many(options);
    EXPECT_EQ(many.compute(settings, kNow), reference);
    EXPECT_EQ(many.samples(settings, kNow), one.samples(settings, kNow));
    EXPECT_EQ(many.currentBlockSamples(), one.currentBlockSamples());
  }
}

// Files that all end in long unfinished lines hold no more than the overall
// bound between computations, and the lines still count once they end.
TEST_F(UsageCalculatorTest, UnfinishedLinesAreHeldOnlyUpToTheOverallBound) {
  const std::size_t each = 1 << 20;
  const int files = static_cast<int>(UsageCalculator::kMaxCarriedBytes / each) + 8;
  std::vector<std::string> rests;
  for (int f = 0; f < files; ++f) {
    const std::string whole =
        assistantLine("long" + std::to_string(f), kNow - kHour, Tokens{1, 0, 0, 0}, "claude-opus-4-5",
                      std::string(each, 'x'));
    put("p/f" + std::to_string(f) + ".jsonl", line("short" + std::to_string(f), kNow - kHour, 2) +
                                                  whole.substr(0, whole.size() - 40));
    rests.push_back(whole.substr(whole.size() - 40));
  }
  UsageCalculator calc;
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 2.0 * files);
  std::size_t held = 0;
  for (const auto& [path, state] : calc.files()) held += state.carried.size();
  EXPECT_LE(held, UsageCalculator::kMaxCarriedBytes);
  for (int f = 0; f < files; ++f) add("p/f" + std::to_string(f) + ".jsonl", rests[static_cast<std::size_t>(f)]);
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 3.0 * files);
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, UsageCalculator().compute(settings, kNow).weekly.weightedTokens);
}

// Read on many threads, files that all end in long unfinished lines still
// hold no more than the overall bound at any moment: the growth of a fresh
// process's peak stays far below the bytes of those lines.
TEST_F(UsageCalculatorTest, UnfinishedLinesReadOnManyThreadsStayWithinTheBound) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory: the peak is its own";
  const std::size_t each = 1 << 20;
  const int files = 4 * static_cast<int>(UsageCalculator::kMaxCarriedBytes / each);
  for (int f = 0; f < files; ++f) {
    const std::string whole = assistantLine("long" + std::to_string(f), kNow - kHour, Tokens{1, 0, 0, 0},
                                            "claude-opus-4-5", std::string(each, 'x'));
    put("p/f" + std::to_string(f) + ".jsonl", whole.substr(0, whole.size() - 40));
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    UsageCalculator calc(options(UsageCalculator::kReadChunk, true, 8));
    calc.compute(settings, kNow);
    getrusage(RUSAGE_SELF, &after);
    const long grown = after.ru_maxrss - before.ru_maxrss;
    _exit(write(fds[1], &grown, sizeof grown) == sizeof grown ? 0 : 1);
  }
  close(fds[1]);
  long grownKiB = -1;
  const bool got = read(fds[0], &grownKiB, sizeof grownKiB) == sizeof grownKiB;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const long lines = static_cast<long>(files) * static_cast<long>(each) / 1024;
  EXPECT_LT(grownKiB, lines / 2) << "peak grew " << grownKiB << " KiB for " << lines << " KiB of unfinished lines";
}

// Behind an owner's note of an unchanged tree, a write that reaches a
// transcript unseen (through a hard link elsewhere) is found by the regular
// walk within the interval.
TEST_F(UsageCalculatorTest, UnseenChangeIsPickedUpByTheRegularWalk) {
  const std::string path = put("p/a.jsonl", line("one", kNow - kHour, 1));
  const std::string link = dir / "link.jsonl";
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  UsageCalculator calc;
  calc.noteExternalWatch(true, true);
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 1);
  test::appendFile(link, line("two", kNow - kHour, 2));
  calc.noteExternalWatch(true, false);
  EXPECT_EQ(calc.compute(settings, kNow + UsageCalculator::kRewalkInterval - 1).weekly.weightedTokens, 1);
  calc.noteExternalWatch(true, false);
  EXPECT_EQ(calc.compute(settings, kNow + UsageCalculator::kRewalkInterval).weekly.weightedTokens, 3);
  // An earlier `now` than the last walk's walks as well.
  test::appendFile(link, line("three", kNow - kHour, 4));
  calc.noteExternalWatch(true, false);
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 7);
}

// An owner that watches the tree itself tells the calculator what it saw: a
// complete watch that saw nothing lets the walk be skipped; a change, an
// incomplete watch or a computation without a note walks.
TEST_F(UsageCalculatorTest, OwnersWatchDecidesTheWalk) {
  UsageCalculator calc;
  put("p/a.jsonl", line("one", kNow - kHour, 1));
  calc.noteExternalWatch(true, true);
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 1);

  struct Case {
    const char* what;
    bool note, complete, changed;
    double expected;  // after one more line of weight 1 each time
  } cases[] = {
      {"complete, nothing seen: the walk is skipped", true, true, false, 1},
      {"a change seen", true, true, true, 3},
      {"an incomplete watch", true, false, false, 4},
      // The incomplete walk above leaves nothing to trust until a complete one.
      {"complete again, but the last walk was not", true, true, false, 5},
      {"complete, nothing seen, after a complete walk", true, true, false, 5},
      {"no note at all", false, false, false, 7},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    add("p/a.jsonl", line("more" + std::to_string(n++), kNow - kHour, 1));
    if (c.note) calc.noteExternalWatch(c.complete, c.changed);
    EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, c.expected);
  }
}

// When all the owner saw were writes to named transcripts, only those are
// read: a file written unseen stays unread until a walk.
TEST_F(UsageCalculatorTest, OwnersNoteOfWritesReadsOnlyThoseFiles) {
  UsageCalculator calc;
  const std::string a = put("p/a.jsonl", line("one", kNow - kHour, 1));
  const std::string b = put("p/b.jsonl", line("two", kNow - kHour, 1));
  calc.noteExternalWatch(true, true);
  ASSERT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 2);

  add("p/a.jsonl", line("three", kNow - kHour, 1));
  add("p/b.jsonl", line("four", kNow - kHour, 1));
  calc.noteExternalWatch(true, true, {a}, true);
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 3);  // b's line not read: no walk
  // A note beyond writes walks, and finds it.
  calc.noteExternalWatch(true, true, {}, false);
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 4);
  // An incomplete watch walks whatever it names.
  add("p/b.jsonl", line("five", kNow - kHour, 1));
  calc.noteExternalWatch(false, true, {a}, true);
  EXPECT_EQ(calc.compute(settings, kNow).weekly.weightedTokens, 5);
}

// Whole transcript trees: every message once, with the largest of each count
// over its lines, at its earliest line, as an independent JSON reader sees
// them. Counting each message by its first line gives other output totals.
struct TranscriptTree {
  const char* name;
  std::string projects;      // the projects directory to copy
  std::size_t messages;
  double outputTokens;       // largest output count per message, summed
  double firstLineOutput;    // what the first-line rule counted
};

std::ostream& operator<<(std::ostream& out, const TranscriptTree& tree) { return out << tree.name; }

class UsageCalculatorTrees : public ::testing::TestWithParam<TranscriptTree> {};

TEST_P(UsageCalculatorTrees, CountsEachReplyWithItsFinalCounts) {
  const TranscriptTree& tree = GetParam();
  if (!std::filesystem::exists(tree.projects)) GTEST_SKIP() << "no transcripts at " << tree.projects;
  TempDir dir;
  test::copyTree(tree.projects, dir / "projects");

  Settings settings;
  settings.claudeRoot = dir / "projects";
  struct Reference {
    double counts[4] = {0, 0, 0, 0};
    double firstOutput = -1;
    Instant time = std::numeric_limits<double>::infinity();
    std::string model;
  };
  std::map<std::string, Reference> messages;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(settings.claudeRoot)) {
    if (entry.path().extension() != ".jsonl") continue;
    std::ifstream in(entry.path());
    std::string text;
    while (std::getline(in, text)) {
      auto j = nlohmann::json::parse(text, nullptr, false);
      if (!j.is_object() || j.value("type", "") != "assistant") continue;
      const auto& m = j["message"];
      const auto& u = m["usage"];
      Reference& r = messages[m["id"].get<std::string>()];
      const char* keys[] = {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                            "cache_read_input_tokens"};
      for (int i = 0; i < 4; ++i)
        r.counts[i] = std::max(r.counts[i], u.contains(keys[i]) ? u[keys[i]].get<double>() : 0.0);
      if (r.firstOutput < 0) r.firstOutput = u.value("output_tokens", 0.0);
      r.time = std::min(r.time, *JSONLine::date(j["timestamp"].get<std::string>()));
      if (r.model.empty()) r.model = m.value("model", "");
    }
  }
  ASSERT_EQ(messages.size(), tree.messages);
  double output = 0, firstLine = 0, total = 0, scoped = 0;
  Instant earliest = std::numeric_limits<double>::infinity(), latest = 0;
  for (const auto& [id, r] : messages) {
    output += r.counts[1];
    firstLine += r.firstOutput;
    const double w = r.counts[0] * settings.weightInput + r.counts[1] * settings.weightOutput +
                     r.counts[2] * settings.weightCacheCreate + r.counts[3] * settings.weightCacheRead;
    total += w;
    if (r.model.find("opus") != std::string::npos) scoped += w;
    earliest = std::min(earliest, r.time);
    latest = std::max(latest, r.time);
  }
  EXPECT_EQ(output, tree.outputTokens);
  EXPECT_EQ(firstLine, tree.firstLineOutput);
  const Instant now = latest + kHour;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(settings.claudeRoot))
    if (entry.is_regular_file()) test::setMtime(entry.path(), now - kHour);

  Settings outputOnly = settings;
  outputOnly.weightInput = outputOnly.weightCacheCreate = outputOnly.weightCacheRead = 0;
  outputOnly.weightOutput = 1;
  EXPECT_EQ(UsageCalculator().compute(outputOnly, now).weekly.weightedTokens, tree.outputTokens);

  UsageCalculator calc;
  UsageSnapshot snap = calc.compute(settings, now);
  EXPECT_EQ(calc.messageCount(), tree.messages);
  EXPECT_NEAR(snap.weekly.weightedTokens, total, total * 1e-12);
  ASSERT_TRUE(snap.weeklyFable);
  EXPECT_NEAR(snap.weeklyFable->weightedTokens, scoped, scoped * 1e-12);
  EXPECT_LT(snap.weeklyFable->weightedTokens, snap.weekly.weightedTokens);  // the haiku sub-agent
  // All within two hours: one block, begun at the earliest line.
  EXPECT_EQ(calc.currentBlockStart(), earliest);
  EXPECT_NEAR(snap.fiveHour.weightedTokens, total, total * 1e-12);
  EXPECT_EQ(snap.fiveHour.resetsIn, earliest + UsageCalculator::kBlock - now);
  // Nothing left half-read.
  for (const auto& [path, state] : calc.files()) {
    EXPECT_TRUE(state.carried.empty()) << path;
    EXPECT_EQ(state.offset, std::filesystem::file_size(path)) << path;
  }
  // A second computation reads nothing new and agrees.
  EXPECT_EQ(calc.compute(settings, now), snap);

  // Read line by line, a computation after each line, the same figures.
  UsageCalculator stepwise;
  TempDir grown;
  Settings grownSettings = settings;
  grownSettings.claudeRoot = grown.path();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(settings.claudeRoot)) {
    if (!entry.is_regular_file()) continue;
    const std::string target = grown / std::filesystem::relative(entry.path(), settings.claudeRoot).string();
    test::writeFile(target, "");
    std::ifstream in(entry.path());
    std::string text;
    while (std::getline(in, text)) {
      test::appendFile(target, text + "\n");
      test::setMtime(target, now - kHour);
      stepwise.compute(grownSettings, now);
    }
  }
  UsageSnapshot grownSnap = stepwise.compute(grownSettings, now);
  EXPECT_NEAR(grownSnap.weekly.weightedTokens, total, total * 1e-12);
  EXPECT_EQ(stepwise.messageCount(), tree.messages);
}

INSTANTIATE_TEST_SUITE_P(
    , UsageCalculatorTrees,
    ::testing::Values(
        // 103 messages in the session, 6 in its sub-agent.
        TranscriptTree{"public", test::realFixturesDir() + "/projects", 109, 32270, 16518},
        // Streamed replies, a fork repeating their ids, a sub-agent (see its README).
        TranscriptTree{"own", std::string(QUILLSTONE_SOURCE_DIR) + "/tests/data/usage/projects", 5, 554, 51}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace qs
