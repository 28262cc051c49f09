#include "platform/FileWatch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace qs {
namespace {

namespace fs = std::filesystem;

// Everything the kernel queues within a short while, merged.
FileWatch::Batch drain(FileWatch& watch) {
  FileWatch::Batch all;
  pollfd p{watch.fd(), POLLIN, 0};
  while (poll(&p, 1, 100) > 0) {
    FileWatch::Batch b = watch.read();
    all.events.insert(all.events.end(), b.events.begin(), b.events.end());
    all.lost.insert(all.lost.end(), b.lost.begin(), b.lost.end());
    all.overflowed = all.overflowed || b.overflowed;
  }
  return all;
}

bool has(const FileWatch::Batch& b, const std::string& dir, const std::string& name, bool entriesChanged) {
  return std::any_of(b.events.begin(), b.events.end(), [&](const FileWatch::Event& e) {
    return e.directory == dir && e.name == name && e.entriesChanged == entriesChanged;
  });
}

TEST(FileWatch, ReportsEntriesAndContentsUnderTheAddedPath) {
  test::TempDir home;
  const std::string dir = home / "projects";
  fs::create_directories(dir);
  FileWatch watch;
  ASSERT_TRUE(watch.valid());
  ASSERT_TRUE(watch.add(dir));
  EXPECT_TRUE(watch.add(dir));  // again: harmless
  EXPECT_EQ(watch.count(), 1u);

  test::writeFile(dir + "/a.jsonl", "x\n");
  auto b = drain(watch);
  EXPECT_TRUE(has(b, dir, "a.jsonl", true));
  test::appendFile(dir + "/a.jsonl", "y\n");
  b = drain(watch);
  EXPECT_TRUE(has(b, dir, "a.jsonl", false));
  EXPECT_FALSE(has(b, dir, "a.jsonl", true));
  fs::create_directories(dir + "/sub");
  b = drain(watch);
  ASSERT_TRUE(has(b, dir, "sub", true));
  EXPECT_TRUE(std::any_of(b.events.begin(), b.events.end(), [](const auto& e) { return e.isDirectory; }));
  EXPECT_TRUE(b.lost.empty());
  EXPECT_FALSE(b.overflowed);
}

TEST(FileWatch, WatchesThatEndAreReportedOnce) {
  test::TempDir home;
  const std::string removed = home / "removed", deleted = home / "deleted", renamed = home / "renamed";
  for (const auto& d : {removed, deleted, renamed}) fs::create_directories(d);
  FileWatch watch;
  for (const auto& d : {removed, deleted, renamed}) ASSERT_TRUE(watch.add(d));

  watch.remove(removed);
  fs::remove(deleted);
  fs::rename(renamed, home / "elsewhere");
  auto b = drain(watch);
  std::sort(b.lost.begin(), b.lost.end());
  EXPECT_EQ(b.lost, (std::vector<std::string>{deleted, removed, renamed}));
  EXPECT_EQ(watch.count(), 0u);
  // Nothing more arrives from the renamed one under its old path.
  test::writeFile(home / "elsewhere/x.jsonl", "x");
  EXPECT_TRUE(drain(watch).events.empty());
}

TEST(FileWatch, MissingDirectoryOrFileCannotBeWatched) {
  test::TempDir home;
  test::writeFile(home / "file", "x");
  FileWatch watch;
  EXPECT_FALSE(watch.add(home / "missing"));
  EXPECT_FALSE(watch.add(home / "file"));
  EXPECT_FALSE(watch.add(""));
  EXPECT_EQ(watch.count(), 0u);
}

TEST(FileWatch, AFullQueueSaysSo) {
  const long limit = std::stol(test::readFile("/proc/sys/fs/inotify/max_queued_events"));
  if (limit > 1000000) GTEST_SKIP() << "inotify queue limit too large to overflow in a test: " << limit;
  test::TempDir home;
  FileWatch watch;
  ASSERT_TRUE(watch.add(home.path()));
  // Alternating names, so the kernel cannot merge the events.
  for (long i = 0; i <= limit + 10; ++i) test::appendFile(home / (i % 2 ? "a" : "b"), "x");
  EXPECT_TRUE(drain(watch).overflowed);
}

}  // namespace
}  // namespace qs
