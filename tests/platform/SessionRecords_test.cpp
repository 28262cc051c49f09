#include "platform/SessionRecords.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "core/ProcStat.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

using test::exists;
using test::TempDir;
using test::writeFile;

std::string recordText(pid_t pid, std::uint64_t start, const std::string& transcript) {
  return R"({"session_id":"id-)" + transcript + R"(","transcript_path":")" + transcript + R"(","cwd":"/w","pid":)" +
         std::to_string(pid) + R"(,"start_time":)" + std::to_string(start) + R"(,"source":"startup"})";
}

// A child that lives until the test ends it.
class Sleeper {
 public:
  Sleeper() {
    pid_ = fork();
    if (pid_ == 0) {
      pause();
      _exit(0);
    }
  }
  ~Sleeper() { end(); }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(SessionRecords, OnlyRecordsOfLiveProcessesWithTheirStartTimeCount) {
  TempDir dir;
  Sleeper live, reused, gone;
  ASSERT_GT(live.pid(), 0);
  ASSERT_GT(reused.pid(), 0);
  ASSERT_GT(gone.pid(), 0);
  auto liveStat = ProcStat::read(live.pid());
  auto reusedStat = ProcStat::read(reused.pid());
  ASSERT_TRUE(liveStat && reusedStat);
  const std::string goneName = std::to_string(gone.pid()) + ".json";
  writeFile(dir / goneName, recordText(gone.pid(), 1, "/gone.jsonl"));
  gone.end();

  const std::string liveName = std::to_string(live.pid()) + ".json";
  const std::string reusedName = std::to_string(reused.pid()) + ".json";
  writeFile(dir / liveName, recordText(live.pid(), liveStat->startTime, "/live.jsonl"));
  // The pid now names a process that started at another time.
  writeFile(dir / reusedName, recordText(reused.pid(), reusedStat->startTime - 1, "/reused.jsonl"));

  auto records = SessionRecords::read(dir.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, live.pid());
  EXPECT_EQ(records[0].transcriptPath, "/live.jsonl");
  EXPECT_EQ(records[0].startTime, liveStat->startTime);
  EXPECT_TRUE(exists(dir / liveName));
  EXPECT_FALSE(exists(dir / reusedName));
  EXPECT_FALSE(exists(dir / goneName));

  // Once the process ends, its record goes at the next read.
  live.end();
  EXPECT_TRUE(SessionRecords::read(dir.path()).empty());
  EXPECT_FALSE(exists(dir / liveName));
}

TEST(SessionRecords, FilesThatAreNotRecordsAreLeftAlone) {
  TempDir dir;
  Sleeper live;
  auto stat = ProcStat::read(live.pid());
  ASSERT_TRUE(stat);
  const std::string self = std::to_string(live.pid());
  struct Case {
    const char* what;
    std::string name;
    bool kept;  // still there after the read
  };
  std::vector<Case> cases = {
      {"a half-written record of a live process", self + ".json", true},
      {"a name that is not a pid", "notes.json", true},
      {"a pid with a leading zero", "0" + self + ".json", true},
      {"a fresh temporary file", ".quillstone-hook-1-2.tmp", true},
      {"an old temporary file", ".quillstone-hook-3-4.tmp", false},
  };
  writeFile(dir / cases[0].name, R"({"session_id":"s","transcript_path":"/t")");
  writeFile(dir / cases[1].name, recordText(live.pid(), stat->startTime, "/notes.jsonl"));
  writeFile(dir / cases[2].name, recordText(live.pid(), stat->startTime, "/zero.jsonl"));
  writeFile(dir / cases[3].name, "x");
  writeFile(dir / cases[4].name, "x");
  test::setMtime(dir / cases[4].name, test::nowSeconds() - 120);
  // A link named like a record is not followed, even to a good record.
  writeFile(dir / "real/target", recordText(live.pid(), stat->startTime, "/linked.jsonl"));
  Sleeper other;
  const std::string linkName = std::to_string(other.pid()) + ".json";
  ASSERT_EQ(symlink((dir / "real/target").c_str(), (dir / linkName).c_str()), 0);
  cases.push_back({"a symbolic link", linkName, true});
  // A record naming another pid than its file stays unused.
  Sleeper third;
  const std::string mismatch = std::to_string(third.pid()) + ".json";
  writeFile(dir / mismatch, recordText(live.pid(), stat->startTime, "/mismatch.jsonl"));
  cases.push_back({"a record under another pid's name", mismatch, true});

  EXPECT_TRUE(SessionRecords::read(dir.path()).empty());
  for (const auto& c : cases) EXPECT_EQ(exists(dir / c.name), c.kept) << c.what;
}

TEST(SessionRecords, AMissingDirectoryHasNoRecords) {
  TempDir dir;
  EXPECT_TRUE(SessionRecords::read(dir / "absent").empty());
  EXPECT_FALSE(exists(dir / "absent"));
  // The default follows the configuration directory.
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.path());
  Sleeper live;
  auto stat = ProcStat::read(live.pid());
  ASSERT_TRUE(stat);
  writeFile(dir / ("quillstone/sessions/" + std::to_string(live.pid()) + ".json"),
            recordText(live.pid(), stat->startTime, "/t.jsonl"));
  EXPECT_EQ(SessionRecords::read().size(), 1u);
}

}  // namespace
}  // namespace qs
