#include "core/NotificationWatcher.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace qs {
namespace {

using test::exists;
using test::setMtime;
using test::TempDir;
using test::writeFile;

// Whole seconds keep file times exact through the nanosecond timestamps.
constexpr Instant kNow = 1'700'000'000.0;

class NotificationWatcherTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string inbox = tmp / "notifications";

  void SetUp() override { mkdir(inbox.c_str(), 0700); }

  std::string put(const std::string& name, const std::string& body, double age) {
    std::string path = inbox + "/" + name;
    writeFile(path, body);
    setMtime(path, kNow - age);
    return path;
  }
};

TEST_F(NotificationWatcherTest, FileWithOnlySessionIdBecomesRequestWithDefaultMessage) {
  put("x.json", R"({"session_id":"s1"})", 10);
  auto requests = NotificationWatcher::pending(kNow, inbox);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (PermissionRequest{"x.json", "s1", "Permission requested", kNow - 10}));
}

TEST_F(NotificationWatcherTest, MessageIsTakenOnlyWhenText) {
  put("a.json", R"({"session_id":"s1","message":"Claude needs your permission to use Bash"})", 3);
  put("b.json", R"({"session_id":"s2","message":42})", 2);
  put("c.json", R"({"session_id":"s3","message":null,"other":[1,2]})", 1);
  auto requests = NotificationWatcher::pending(kNow, inbox);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].message, "Permission requested");
  EXPECT_EQ(requests[1].message, "Permission requested");
  EXPECT_EQ(requests[2].message, "Claude needs your permission to use Bash");
}

// A PermissionRequest hook event names the tool; the card shows it as the rows
// do, but a path whole (home as "~", a long one cut from the left).
TEST_F(NotificationWatcherTest, ToolAndItsPrimaryArgument) {
  test::ScopedEnv home("HOME", "/home/u");
  struct Case {
    const char* body;
    std::optional<std::string> tool;
  };
  const std::vector<Case> cases = {
      {R"({"session_id":"s","tool_name":"Bash","tool_input":{"command":"rm -rf build","description":"Clean"}})",
       "Bash(rm -rf build)"},
      {R"({"session_id":"s","tool_name":"Edit","tool_input":{"file_path":"/src/app/main.cpp","old_string":"a"}})",
       "Edit(/src/app/main.cpp)"},
      {R"({"session_id":"s","tool_name":"Read","tool_input":{"file_path":"/etc/passwd"}})", "Read(/etc/passwd)"},
      {R"({"session_id":"s","tool_name":"Read","tool_input":{"file_path":"/home/u/.ssh/id_ed25519"}})",
       "Read(~/.ssh/id_ed25519)"},
      {R"({"session_id":"s","tool_name":"Grep","tool_input":{"pattern":"TODO","path":"/home/u"}})", "Grep(~)"},
      {R"({"session_id":"s","tool_name":"Read","tool_input":{"file_path":"/home/user/notes"}})", "Read(/home/user/notes)"},
      {R"({"session_id":"s","tool_name":"Write","tool_input":{"file_path":"/home/u/work/customer-portal/backend/services/orders/src/main/handlers/create.rs"}})",
       "Write(\xE2\x80\xA6/backend/services/orders/src/main/handlers/create.rs)"},
      {R"({"session_id":"s","tool_name":"ExitPlanMode","tool_input":{}})", "ExitPlanMode"},
      {R"({"session_id":"s","tool_name":"Bash"})", "Bash"},
      {R"({"session_id":"s","tool_name":"Bash","tool_input":"rm -rf build"})", "Bash"},
      {R"({"session_id":"s","tool_name":"","tool_input":{"command":"ls"}})", std::nullopt},
      {R"({"session_id":"s","tool_name":7,"tool_input":{"command":"ls"}})", std::nullopt},
      {R"({"session_id":"s","tool_input":{"command":"ls"}})", std::nullopt},
      {R"({"session_id":"s","tool_name":"Bash","tool_input":{"command":"printf 'a\nb' ééé )"
       R"(aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}})",
       "Bash(printf 'a b' \xC3\xA9\xC3\xA9\xC3\xA9 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xE2\x80\xA6)"},
  };
  for (const auto& c : cases) {
    put("x.json", c.body, 1);
    auto requests = NotificationWatcher::pending(kNow, inbox);
    ASSERT_EQ(requests.size(), 1u) << c.body;
    EXPECT_EQ(requests[0].tool, c.tool) << c.body;
    EXPECT_EQ(requests[0].sessionId, "s");
  }
}

// A later, poorer request for a session never replaces a richer one still pending.
TEST(NotificationWatcherRicher, APoorerRequestNeverReplacesARicherOne) {
  auto req = [](std::string id, std::string session, std::optional<std::string> tool, Instant at,
                std::string message = "Claude needs your permission to use Bash") {
    PermissionRequest r{std::move(id), std::move(session), std::move(message), at};
    r.tool = std::move(tool);
    return r;
  };
  const PermissionRequest rich = req("s1.json", "s1", "Bash(rm -rf build)", 100);
  const PermissionRequest poor = req("s1.json", "s1", std::nullopt, 104);
  struct Case {
    const char* what;
    std::vector<PermissionRequest> previous, incoming, expected;
  };
  PermissionRequest richAtNewTime = rich;
  richAtNewTime.receivedAt = 104;
  const std::vector<Case> cases = {
      {"the file rewritten by a Notification", {rich}, {poor}, {richAtNewTime}},
      {"a new rich request replaces a rich one", {rich}, {req("s1.json", "s1", "Read(a.txt)", 104)},
       {req("s1.json", "s1", "Read(a.txt)", 104)}},
      {"answered: the file went, a new poor one comes", {}, {poor}, {poor}},
      {"a poor request of another session", {rich}, {req("s2.json", "s2", std::nullopt, 104), rich},
       {req("s2.json", "s2", std::nullopt, 104), rich}},
      {"a second, poorer file of the same session", {}, {req("s1-n.json", "s1", std::nullopt, 104), rich}, {rich}},
      {"the same file name for another session", {rich}, {req("s1.json", "s9", std::nullopt, 104)},
       {req("s1.json", "s9", std::nullopt, 104)}},
      {"nothing rich anywhere", {poor}, {poor}, {poor}},
  };
  for (const auto& c : cases) EXPECT_EQ(NotificationWatcher::keepRicher(c.previous, c.incoming), c.expected) << c.what;
}

TEST_F(NotificationWatcherTest, StaleFilesAreDeletedAtNinetySeconds) {
  struct Case {
    double age;
    bool kept;
  } cases[] = {{89.9, true}, {90.0, false}, {90.1, false}, {3600, false}, {0, true}, {-5, true}};
  for (const auto& c : cases) {
    std::string path = put("x.json", R"({"session_id":"s1"})", c.age);
    auto requests = NotificationWatcher::pending(kNow, inbox);
    EXPECT_EQ(requests.size(), c.kept ? 1u : 0u) << "age " << c.age;
    EXPECT_EQ(exists(path), c.kept) << "age " << c.age;
  }
}

TEST_F(NotificationWatcherTest, MalformedFilesAreSkippedAndOnlyDeletedOnceStale) {
  const char* bodies[] = {"", "not json", R"(["session_id","s1"])", R"({"session_id":7})",
                          R"({"message":"no session"})", R"({"session_id":"s1")", "\"s1\""};
  for (const char* body : bodies) {
    std::string fresh = put("fresh.json", body, 5);
    std::string stale = put("stale.json", body, 95);
    EXPECT_TRUE(NotificationWatcher::pending(kNow, inbox).empty()) << body;
    EXPECT_TRUE(exists(fresh)) << body;
    EXPECT_FALSE(exists(stale)) << body;
  }
}

TEST_F(NotificationWatcherTest, OnlyLowerCaseJsonExtensionCounts) {
  std::string body = R"({"session_id":"s1"})";
  for (const char* name : {"x.JSON", "x.json.tmp", "x.txt", "json", "xjson", ".json"}) {
    std::string path = put(name, body, 500);
    EXPECT_TRUE(NotificationWatcher::pending(kNow, inbox).empty()) << name;
    EXPECT_TRUE(exists(path)) << name << " must never be deleted";
  }
}

TEST_F(NotificationWatcherTest, HiddenRequestFilesAreRead) {
  put(".h.json", R"({"session_id":"s1"})", 1);
  auto requests = NotificationWatcher::pending(kNow, inbox);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, ".h.json");
}

TEST_F(NotificationWatcherTest, InvalidUtf8IsReadWithReplacementCharacters) {
  put("x.json", "{\"session_id\":\"s1\",\"message\":\"ok \xff\"}", 1);
  auto requests = NotificationWatcher::pending(kNow, inbox);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].message, "ok \xEF\xBF\xBD");
}

TEST_F(NotificationWatcherTest, LoneSurrogateEscapeIsReadAsReplacementCharacter) {
  put("x.json", R"({"session_id":"s1","message":"Allow \ud83d?"})", 1);
  auto requests = NotificationWatcher::pending(kNow, inbox);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].message, "Allow \xEF\xBF\xBD?");
}

// A request is a few hundred bytes, at most the limit; a larger file is
// skipped unread, and still deleted once it ages out.
TEST_F(NotificationWatcherTest, FilesOverTheSizeLimitAreSkipped) {
  const std::string head = R"({"session_id":"s1","message":")";
  const std::string tail = R"("})";
  const std::size_t limit = NotificationWatcher::kMaxRequestBytes;
  ASSERT_EQ(limit, 65536u);
  for (std::size_t size : {limit - 1, limit, limit + 1, std::size_t(1) << 20}) {
    put("x.json", head + std::string(size - head.size() - tail.size(), 'm') + tail, 5);
    EXPECT_EQ(NotificationWatcher::pending(kNow, inbox).size(), size <= limit ? 1u : 0u) << size;
  }
  std::string stale = put("x.json", head + std::string(limit, 'm') + tail, 95);
  EXPECT_TRUE(NotificationWatcher::pending(kNow, inbox).empty());
  EXPECT_FALSE(exists(stale));
}

TEST_F(NotificationWatcherTest, NewestFirst) {
  // 10:00:05 and 10:00:07 of one day.
  Instant five = 1'700'042'405.0, seven = five + 2;
  writeFile(inbox + "/early.json", R"({"session_id":"a"})");
  writeFile(inbox + "/late.json", R"({"session_id":"b"})");
  setMtime(inbox + "/early.json", five);
  setMtime(inbox + "/late.json", seven);
  auto requests = NotificationWatcher::pending(seven + 1, inbox);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id, "late.json");
  EXPECT_EQ(requests[1].id, "early.json");
  EXPECT_EQ(requests[0].receivedAt, seven);
}

TEST_F(NotificationWatcherTest, EqualTimesKeepListingOrder) {
  for (int i = 0; i < 8; ++i) put("r" + std::to_string(i) + ".json", R"({"session_id":"s"})", 4);
  put("newest.json", R"({"session_id":"s"})", 1);
  std::vector<std::string> listed;
  DIR* dir = opendir(inbox.c_str());
  while (dirent* e = readdir(dir))
    if (e->d_name[0] == 'r') listed.push_back(e->d_name);
  closedir(dir);

  auto requests = NotificationWatcher::pending(kNow, inbox);
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(requests[0].id, "newest.json");
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(requests[i + 1].id, listed[i]);
}

TEST_F(NotificationWatcherTest, MissingInboxIsEmptyAndNotCreated) {
  std::string missing = tmp / "absent";
  EXPECT_TRUE(NotificationWatcher::pending(kNow, missing).empty());
  EXPECT_TRUE(NotificationWatcher::pending(kNow, missing).empty());
  EXPECT_FALSE(exists(missing));
}

TEST_F(NotificationWatcherTest, DirectoriesAndSymlinksAreNeitherReadNorDeleted) {
  std::string outside = tmp / "outside.json";
  writeFile(outside, R"({"session_id":"s1"})");
  setMtime(outside, kNow - 500);
  ASSERT_EQ(symlink(outside.c_str(), (inbox + "/link.json").c_str()), 0);
  ASSERT_EQ(mkdir((inbox + "/dir.json").c_str(), 0700), 0);
  writeFile(inbox + "/dir.json/inner.json", R"({"session_id":"s2"})");
  setMtime(inbox + "/dir.json", kNow - 500);

  EXPECT_TRUE(NotificationWatcher::pending(kNow, inbox).empty());
  EXPECT_TRUE(exists(outside));
  EXPECT_TRUE(exists(inbox + "/link.json"));
  EXPECT_TRUE(exists(inbox + "/dir.json/inner.json"));
}

TEST_F(NotificationWatcherTest, DefaultInboxIsInTheConfigurationDirectory) {
  test::ScopedEnv config("XDG_CONFIG_HOME", tmp.path());
  std::string dir = tmp / "quillstone/notifications";
  writeFile(dir + "/x.json", R"({"session_id":"s1"})");
  auto requests = NotificationWatcher::pending(test::nowSeconds());
  ASSERT_EQ(requests.size(), 1u);
  NotificationWatcher::dismiss(requests[0]);
  EXPECT_FALSE(exists(dir + "/x.json"));
}

TEST_F(NotificationWatcherTest, DismissDeletesOnlyThatFile) {
  put("x.json", R"({"session_id":"s1"})", 1);
  put("y.json", R"({"session_id":"s2"})", 1);
  auto requests = NotificationWatcher::pending(kNow, inbox);
  ASSERT_EQ(requests.size(), 2u);
  NotificationWatcher::dismiss(requests[0], inbox);
  auto left = NotificationWatcher::pending(kNow, inbox);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], requests[1]);
  // Already gone: nothing happens, nothing else is touched.
  NotificationWatcher::dismiss(requests[0], inbox);
  EXPECT_EQ(NotificationWatcher::pending(kNow, inbox), left);
}

TEST_F(NotificationWatcherTest, DismissNeverReachesOutsideOrNonFiles) {
  std::string above = tmp / "x.json";
  writeFile(above, "{}");
  writeFile(inbox + "/a/b.json", "{}");
  writeFile(inbox + "/notes.txt", "mine");
  ASSERT_EQ(mkdir((inbox + "/d.json").c_str(), 0700), 0);
  std::string target = tmp / "target.json";
  writeFile(target, R"({"session_id":"s1"})");
  ASSERT_EQ(symlink(target.c_str(), (inbox + "/link.json").c_str()), 0);

  for (const char* id : {"../x.json", "a/b.json", "d.json", "link.json", "notes.txt", "", ".", "..", "a"}) {
    NotificationWatcher::dismiss(PermissionRequest{id, "s1", "m", kNow}, inbox);
  }
  EXPECT_TRUE(exists(above));
  EXPECT_TRUE(exists(inbox + "/a/b.json"));
  EXPECT_TRUE(exists(inbox + "/notes.txt"));
  EXPECT_TRUE(exists(inbox + "/d.json"));
  EXPECT_TRUE(exists(target));
  EXPECT_EQ(test::readFile(target), R"({"session_id":"s1"})");
}

}  // namespace
}  // namespace qs
