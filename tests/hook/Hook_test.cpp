// The quillstone-hook executable, run as Claude Code runs it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <random>
#include <thread>
#include <simdjson.h>

#include "core/NotificationWatcher.h"
#include "core/Paths.h"
#include "core/ProcStat.h"
#include "core/SessionRecord.h"
#include "support/ClaudeStandIn.h"
#include "support/TestSupport.h"

extern char** environ;

namespace qs {
namespace {

using test::realPath;

using test::exists;
using test::readFile;
using test::RunResult;
using test::TempDir;
using test::writeFile;

std::vector<std::string> listDirectory(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Two fields of a JSON object file, or "<none>".
std::string field(const std::string& json, const char* key) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(json).get(root)) return "<invalid>";
  std::string_view value;
  if (root[key].get_string().get(value)) return "<none>";
  return std::string(value);
}

class HookTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string home = tmp / "home";
  std::string config = tmp / "config";
  std::string inbox = tmp / "inbox";

  void SetUp() override { mkdir(home.c_str(), 0700); }

  // A runtime directory of its own: no panel of the user's may receive the requests.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", tmp / "run"}, {"QUILLSTONE_ANSWER_SOCKET", ""}};
  }

  RunResult notify(const std::string& event, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {test::hookBinary(), "notify"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    RunResult r = test::run(argv, event, env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    return r;
  }
};

std::string notification(const std::string& session, const std::string& message, const std::string& type) {
  std::string json = R"({"session_id":")" + session +
                     R"(","transcript_path":"/home/u/.claude/projects/-x/s.jsonl","cwd":"/home/u/x",)"
                     R"("hook_event_name":"Notification","message":")" + message + "\"";
  if (!type.empty()) json += R"(,"notification_type":")" + type + "\"";
  return json + "}";
}

TEST_F(HookTest, OnlyPermissionRequestsReachTheInbox) {
  struct Case {
    const char* what;
    std::string event;
    const char* message;  // nullptr: nothing written
  } cases[] = {
      {"permission prompt", notification("s1", "Claude needs your permission to use Bash", "permission_prompt"),
       "Claude needs your permission to use Bash"},
      {"idle prompt", notification("s1", "Claude is waiting for your input", "idle_prompt"), nullptr},
      {"elicitation", notification("s1", "MCP server asks for permission details", "elicitation_dialog"), nullptr},
      {"auth success", notification("s1", "Authenticated", "auth_success"), nullptr},
      {"old permission shape", notification("s1", "Claude needs your permission to use Write", ""),
       "Claude needs your permission to use Write"},
      {"old idle shape", notification("s1", "Claude is waiting for your input", ""), nullptr},
      {"empty message leaves the inbox default", notification("s1", "", "permission_prompt"), "<none>"},
      {"null type counts as absent",
       R"({"session_id":"s1","hook_event_name":"Notification","notification_type":null,)"
       R"("message":"Claude needs your permission to use Grep"})",
       "Claude needs your permission to use Grep"},
      {"non-text type", R"({"session_id":"s1","hook_event_name":"Notification","notification_type":1,)"
                        R"("message":"Claude needs your permission to use Grep"})",
       nullptr},
      {"permission request event",
       R"({"session_id":"s1","hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls"}})",
       "Claude needs your permission to use Bash"},
      {"permission request without tool", R"({"session_id":"s1","hook_event_name":"PermissionRequest"})",
       "Claude needs your permission"},
      {"session start", R"({"session_id":"s1","hook_event_name":"SessionStart","source":"startup"})", nullptr},
      {"stop", R"({"session_id":"s1","hook_event_name":"Stop","stop_hook_active":false})", nullptr},
      {"pre tool use", R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Bash"})", nullptr},
      {"prompt mentioning permission",
       R"({"session_id":"s1","hook_event_name":"UserPromptSubmit","prompt":"ask my permission"})", nullptr},
      {"no session id", R"({"hook_event_name":"Notification","message":"Claude needs your permission"})", nullptr},
      {"numeric session id",
       R"({"session_id":5,"hook_event_name":"Notification","notification_type":"permission_prompt"})", nullptr},
      {"empty session id", notification("", "Claude needs your permission to use Bash", "permission_prompt"), nullptr},
      {"no event name", R"({"session_id":"s1","message":"Claude needs your permission"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notify(c.event, {inbox});
    if (!c.message) {
      EXPECT_TRUE(listDirectory(inbox).empty());
      continue;
    }
    ASSERT_EQ(listDirectory(inbox), std::vector<std::string>{"s1.json"});
    std::string body = readFile(inbox + "/s1.json");
    EXPECT_EQ(field(body, "session_id"), "s1");
    EXPECT_EQ(field(body, "message"), c.message);
    unlink((inbox + "/s1.json").c_str());
  }
}

TEST_F(HookTest, BadInputWritesNothing) {
  std::string valid = notification("s1", "Claude needs your permission to use Bash", "permission_prompt");
  std::string huge = valid;
  huge.insert(huge.size() - 1, std::string(2 << 20, ' '));
  const std::string inputs[] = {"", "{", "[]", "null", "\"s1\"", "not json at all",
                                valid.substr(0, valid.size() - 1), std::string("\xff\xfe{}", 4),
                                "{\"session_id\":\"s\xff\",\"hook_event_name\":\"PermissionRequest\"}", huge};
  for (const auto& input : inputs) {
    RunResult r = notify(input, {inbox});
    EXPECT_TRUE(listDirectory(inbox).empty()) << input.substr(0, 60);
  }
}

TEST_F(HookTest, SessionIdsBecomeSafeFileNames) {
  struct Case {
    std::string session, file;
  } cases[] = {{"../../escape", "______escape.json"},
               {"a/b", "a_b.json"},
               {"..", "__.json"},
               {"2f1c-9A_b", "2f1c-9A_b.json"},
               {std::string(300, 'x'), std::string(128, 'x') + ".json"}};
  for (const auto& c : cases) {
    notify(notification(c.session, "Claude needs your permission to use Bash", "permission_prompt"), {inbox});
    ASSERT_EQ(listDirectory(inbox), std::vector<std::string>{c.file}) << c.session;
    EXPECT_EQ(field(readFile(inbox + "/" + c.file), "session_id"), c.session);
    unlink((inbox + "/" + c.file).c_str());
  }
  // Nothing landed beside or above the inbox.
  EXPECT_EQ(listDirectory(tmp.path()), (std::vector<std::string>{"home", "inbox"}));
}

TEST_F(HookTest, NewerRequestReplacesOlderOneOfTheSameSession) {
  notify(notification("s1", "Claude needs your permission to use Bash", "permission_prompt"), {inbox});
  notify(notification("s2", "Claude needs your permission to use Read", "permission_prompt"), {inbox});
  notify(notification("s1", "Claude needs your permission to use Edit", "permission_prompt"), {inbox});
  EXPECT_EQ(listDirectory(inbox), (std::vector<std::string>{"s1.json", "s2.json"}));
  EXPECT_EQ(field(readFile(inbox + "/s1.json"), "message"), "Claude needs your permission to use Edit");
}

TEST_F(HookTest, FilesArePrivateAndDirectoriesCreated) {
  std::string nested = tmp / "a/b/inbox";
  notify(notification("s1", "Claude needs your permission to use Bash", "permission_prompt"), {nested});
  EXPECT_EQ(modeOf(nested), 0700u);
  EXPECT_EQ(modeOf(tmp / "a"), 0700u);
  EXPECT_EQ(modeOf(nested + "/s1.json"), 0600u);
  EXPECT_EQ(listDirectory(nested), std::vector<std::string>{"s1.json"});
}

TEST_F(HookTest, DefaultInboxFollowsTheConfigurationDirectory) {
  notify(notification("s1", "Claude needs your permission to use Bash", "permission_prompt"));
  EXPECT_TRUE(exists(config + "/quillstone/notifications/s1.json"));
}

TEST_F(HookTest, StdinLeftOpenDoesNotHoldClaudeCodeUp) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  std::string bin = test::hookBinary(), cmd = "notify", dir = inbox;
  char* argv[] = {bin.data(), cmd.data(), dir.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  // Killed and reaped should a check below fail before it was waited for.
  struct Reap {
    pid_t& pid;
    int fd;
    ~Reap() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      close(fd);
    }
  } reap{pid, in[1]};
  std::string partial = R"({"session_id":"s1","hook_event_name":"PermissionRequest")";
  ASSERT_EQ(write(in[1], partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);  // returns although the pipe is still open
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(listDirectory(inbox).empty());
}

// A string cut inside an emoji pair by Claude Code's runtime must not lose the request.
TEST_F(HookTest, LoneSurrogateEscapesReadAsReplacementCharacters) {
  notify(notification("s1", "Claude needs your permission to use Bash \\ud83d", "permission_prompt"), {inbox});
  EXPECT_EQ(field(readFile(inbox + "/s1.json"), "message"), "Claude needs your permission to use Bash \xEF\xBF\xBD");
  notify(R"({"session_id":"s2","hook_event_name":"PermissionRequest","tool_name":"Wr\udc00ite"})", {inbox});
  EXPECT_EQ(field(readFile(inbox + "/s2.json"), "tool_name"), "Wr\xEF\xBF\xBDite");
}

// Claude Code sends a prompt's Notification after its PermissionRequest: the
// poorer event keeps the tool and its input, whatever the panel has seen.
TEST_F(HookTest, ANotificationAfterAPermissionRequestKeepsTheTool) {
  notify(R"({"session_id":"s1","hook_event_name":"PermissionRequest","tool_name":"Read","tool_input":{"file_path":"/etc/passwd"}})",
         {inbox});
  notify(notification("s1", "Claude needs your permission to use Read", "permission_prompt"), {inbox});
  EXPECT_EQ(field(readFile(inbox + "/s1.json"), "tool_name"), "Read");
  EXPECT_NE(readFile(inbox + "/s1.json").find("/etc/passwd"), std::string::npos);
  // A new request with a tool still replaces it.
  notify(R"({"session_id":"s1","hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls"}})",
         {inbox});
  EXPECT_EQ(field(readFile(inbox + "/s1.json"), "tool_name"), "Bash");
}

TEST_F(HookTest, ToolNameAndInputAreKept) {
  notify(R"({"session_id":"s1","hook_event_name":"PermissionRequest","tool_name":"Bash",)"
         R"("tool_input":{"command":"rm -rf build","description":"Clean","timeout":120000,"flags":[true,null,1.5]}})",
         {inbox});
  std::string body = readFile(inbox + "/s1.json");
  EXPECT_EQ(field(body, "tool_name"), "Bash");
  simdjson::dom::parser parser;
  simdjson::dom::object input;
  ASSERT_FALSE(parser.parse(body)["tool_input"].get_object().get(input)) << body;
  std::string_view command;
  ASSERT_FALSE(input["command"].get_string().get(command));
  EXPECT_EQ(command, "rm -rf build");
  EXPECT_EQ(int64_t(input["timeout"]), 120000);
  EXPECT_EQ(simdjson::dom::array(input["flags"]).size(), 3u);
}

// However large the tool input, the inbox file stays within the reader's
// limit: long strings are cut at a character boundary.
TEST_F(HookTest, LargeToolInputIsCutToFitTheInboxLimit) {
  std::string euros;
  for (int i = 0; i < 100000; ++i) euros += "\xE2\x82\xAC";  // three bytes each
  notify(R"({"session_id":"s1","hook_event_name":"PermissionRequest","tool_name":"Write",)"
         R"("tool_input":{"file_path":"/w/a.txt","content":")" + euros + R"(","old":")" + std::string(200000, 'o') +
             R"("}})",
         {inbox});
  std::string body = readFile(inbox + "/s1.json");
  EXPECT_LE(body.size(), NotificationWatcher::kMaxRequestBytes);
  EXPECT_GT(body.size(), NotificationWatcher::kMaxRequestBytes - 1024);
  simdjson::dom::parser parser;
  simdjson::dom::object input;
  ASSERT_FALSE(parser.parse(body)["tool_input"].get_object().get(input)) << body.substr(0, 200);
  std::string_view path, content;
  ASSERT_FALSE(input["file_path"].get_string().get(path));
  EXPECT_EQ(path, "/w/a.txt");
  ASSERT_FALSE(input["content"].get_string().get(content));
  EXPECT_EQ(content.size() % 3, 0u);
  EXPECT_GT(content.size(), 10000u);
  auto requests = NotificationWatcher::pending(test::nowSeconds() + 1, inbox);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].message, "Claude needs your permission to use Write");
}

// Many keys: the cut search stays linear, so the request is written (the
// input cut, or left out once its keys alone exceed the limit) long before
// the hook's alarm would end it.
TEST_F(HookTest, ToolInputWithManyKeysIsStillWritten) {
  struct Case {
    int keys;
    std::size_t valueBytes;
    bool inputKept;
  };
  const Case cases[] = {{3000, 300, true}, {10000, 2, false}, {30000, 10, false}};
  for (const Case& c : cases) {
    std::string event = R"({"session_id":"s1","hook_event_name":"PermissionRequest","tool_name":"Edit","tool_input":{)";
    for (int i = 0; i < c.keys; ++i)
      event += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":\"" + std::string(c.valueBytes, 'v') + "\\n\"";
    unlink((inbox + "/s1.json").c_str());
    notify(event + "}}", {inbox});
    std::string body = readFile(inbox + "/s1.json");
    ASSERT_FALSE(body.empty()) << c.keys << " keys: no request written";
    EXPECT_LE(body.size(), NotificationWatcher::kMaxRequestBytes);
    simdjson::dom::parser parser;
    simdjson::dom::object input;
    const bool kept = !parser.parse(body)["tool_input"].get_object().get(input);
    EXPECT_EQ(kept, c.inputKept) << c.keys;
    if (kept) {
      EXPECT_EQ(input.size(), static_cast<std::size_t>(c.keys));
      EXPECT_GT(body.size(), NotificationWatcher::kMaxRequestBytes - 4 * c.keys) << "cut more than needed";
    }
  }
}

TEST_F(HookTest, InboxRoundTripThroughTheWatcher) {
  notify(notification("s1", "Claude needs your permission to use Bash", "permission_prompt"), {inbox});
  Instant now = test::nowSeconds() + 1;
  auto requests = NotificationWatcher::pending(now, inbox);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, "s1.json");
  EXPECT_EQ(requests[0].sessionId, "s1");
  EXPECT_EQ(requests[0].message, "Claude needs your permission to use Bash");

  test::setMtime(inbox + "/s1.json", now - 90);
  EXPECT_TRUE(NotificationWatcher::pending(now, inbox).empty());
  EXPECT_TRUE(listDirectory(inbox).empty());

  notify(notification("s2", "Claude needs your permission to use Read", "permission_prompt"), {inbox});
  requests = NotificationWatcher::pending(test::nowSeconds(), inbox);
  ASSERT_EQ(requests.size(), 1u);
  NotificationWatcher::dismiss(requests[0], inbox);
  EXPECT_TRUE(listDirectory(inbox).empty());
}

// --- install / uninstall ---------------------------------------------------

// Formatted as Claude Code writes it (two-space JSON), so a round trip can be byte-compared.
const char* kSettings = R"json({
  "model": "opus",
  "permissions": {
    "allow": [
      "Bash(ls:*)"
    ],
    "deny": []
  },
  "hooks": {
    "PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          {
            "type": "command",
            "command": "echo pre"
          }
        ]
      }
    ],
    "Notification": [
      {
        "matcher": "",
        "hooks": [
          {
            "type": "command",
            "command": "notify-send 'Claude'"
          }
        ]
      }
    ]
  },
  "env": {
    "FOO": "bär"
  }
}
)json";

class InstallTest : public HookTest {
 protected:
  std::string settings = home + "/.claude/settings.json";

  RunResult hook(const std::string& command) { return test::run({test::hookBinary(), command}, "", env()); }

  // Commands of the Notification hooks, in order.
  static std::vector<std::string> notificationCommands(const std::string& json) {
    return commandsOf(json, "Notification");
  }
  static std::vector<std::string> commandsOf(const std::string& json, const char* event) {
    std::vector<std::string> out;
    simdjson::dom::parser parser;
    simdjson::dom::array groups;
    if (parser.parse(json)["hooks"][event].get_array().get(groups)) return out;
    for (auto group : groups) {
      simdjson::dom::array hooks;
      if (group["hooks"].get_array().get(hooks)) continue;
      for (auto h : hooks) {
        std::string_view c;
        if (!h["command"].get_string().get(c)) out.emplace_back(c);
      }
    }
    return out;
  }
};

TEST_F(InstallTest, RoundTripKeepsEverythingElse) {
  writeFile(settings, kSettings);
  RunResult r = hook("install");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Installed"), std::string::npos);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(readFile(settings + ".quillstone-backup"), kSettings);

  std::string installed = readFile(settings);
  auto commands = notificationCommands(installed);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], "notify-send 'Claude'");
  // Other keys keep their values and order.
  EXPECT_LT(installed.find("\"model\""), installed.find("\"permissions\""));
  EXPECT_LT(installed.find("\"PreToolUse\""), installed.find("\"Notification\""));
  EXPECT_LT(installed.find("\"hooks\""), installed.find("\"env\""));
  EXPECT_NE(installed.find("\"FOO\": \"bär\""), std::string::npos);

  r = hook("uninstall");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Removed"), std::string::npos);
  EXPECT_EQ(readFile(settings), kSettings);
  EXPECT_EQ(readFile(settings + ".quillstone-backup"), installed);
}

TEST_F(InstallTest, InstalledCommandRunsThroughTheShell) {
  // A home with a blank and a quote checks the quoting of both arguments.
  home = tmp / "it's my home";
  config = home + "/.config";
  settings = home + "/.claude/settings.json";
  mkdir(home.c_str(), 0700);
  ASSERT_EQ(hook("install").status, 0);
  auto commands = notificationCommands(readFile(settings));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(modeOf(home + "/.claude"), 0700u);

  RunResult r = test::run({"/bin/sh", "-c", commands[0]},
                          notification("s9", "Claude needs your permission to use Bash", "permission_prompt"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(listDirectory(config + "/quillstone/notifications"), std::vector<std::string>{"s9.json"});
}

TEST_F(InstallTest, MissingSettingsFileIsCreatedWithJustTheHook) {
  ASSERT_EQ(hook("install").status, 0);
  std::string created = readFile(settings);
  auto commands = notificationCommands(created);
  ASSERT_EQ(commands.size(), 1u);
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  ASSERT_FALSE(parser.parse(created).get_object().get(root));
  EXPECT_EQ(root.size(), 1u);
  std::string_view matcher;
  ASSERT_FALSE(root["hooks"]["Notification"].at(0)["matcher"].get_string().get(matcher));
  EXPECT_EQ(matcher, "");
  std::string_view type;
  ASSERT_FALSE(root["hooks"]["Notification"].at(0)["hooks"].at(0)["type"].get_string().get(type));
  EXPECT_EQ(type, "command");
  // The permission hook waits for the panel: Claude Code's 10-minute default would cut that short.
  int64_t timeout = 0;
  ASSERT_FALSE(root["hooks"]["PermissionRequest"].at(0)["hooks"].at(0)["timeout"].get_int64().get(timeout));
  EXPECT_EQ(timeout, 86400);
  EXPECT_TRUE(root["hooks"]["Notification"].at(0)["hooks"].at(0)["timeout"].error());
  EXPECT_FALSE(exists(settings + ".quillstone-backup"));
}

TEST_F(InstallTest, UninstallTakesAwayExactlyWhatInstallAdded) {
  // "none": no settings file before; uninstall removes the file install made.
  const std::optional<std::string> befores[] = {std::nullopt, "{}\n", "{\"hooks\":{}}", "{\"hooks\":{\"Notification\":[]}}",
                                                "{\n}"};
  for (const auto& before : befores) {
    unlink(settings.c_str());
    if (before) writeFile(settings, *before);
    ASSERT_EQ(hook("install").status, 0);
    ASSERT_EQ(notificationCommands(readFile(settings)).size(), 1u);
    RunResult r = hook("uninstall");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(exists(settings), before.has_value()) << before.value_or("none");
    if (before) {
      EXPECT_EQ(readFile(settings), *before);
    }
    EXPECT_FALSE(exists(settings + ".quillstone-install"));
  }
  // A file install created but the user wrote to since stays.
  unlink(settings.c_str());
  ASSERT_EQ(hook("install").status, 0);
  std::string withModel = readFile(settings);
  withModel.insert(1, "\"model\":\"opus\",");
  writeFile(settings, withModel);
  ASSERT_EQ(hook("uninstall").status, 0);
  EXPECT_EQ(readFile(settings), "{\"model\":\"opus\"\n}\n");
}

TEST_F(InstallTest, InstallIsIdempotentAndReplacesOlderCopies) {
  writeFile(settings, R"({"hooks":{"Notification":[{"matcher":"","hooks":[)"
                      R"({"type":"command","command":"'/opt/old/quillstone-hook' notify '/old/inbox'"}]}]}})");
  ASSERT_EQ(hook("install").status, 0);
  std::string once = readFile(settings);
  auto commands = notificationCommands(once);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].find("/opt/old"), std::string::npos);

  RunResult again = hook("install");
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("already"), std::string::npos);
  EXPECT_EQ(readFile(settings), once);
}

TEST_F(InstallTest, SymlinkedSettingsAreWrittenThrough) {
  std::string real = tmp / "dotfiles/claude-settings.json";
  writeFile(real, kSettings);
  chmod(real.c_str(), 0640);
  mkdir((home + "/.claude").c_str(), 0700);
  ASSERT_EQ(symlink("../../dotfiles/claude-settings.json", settings.c_str()), 0);

  ASSERT_EQ(hook("install").status, 0);
  struct stat st;
  ASSERT_EQ(lstat(settings.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(notificationCommands(readFile(real)).size(), 2u);
  EXPECT_EQ(modeOf(real), 0640u);
  EXPECT_EQ(listDirectory(tmp / "dotfiles"), std::vector<std::string>{"claude-settings.json"});

  ASSERT_EQ(hook("uninstall").status, 0);
  ASSERT_EQ(lstat(settings.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(real), kSettings);
}

TEST_F(InstallTest, UnusableSettingsAreLeftAlone) {
  const char* bodies[] = {"", "{\"model\": \"opus\",}", "// comment\n{}", "[1, 2]", "\"text\"",
                          R"({"hooks": []})", R"({"hooks": {"Notification": {"matcher": ""}}})"};
  for (const char* body : bodies) {
    for (const char* command : {"install", "uninstall"}) {
      writeFile(settings, body);
      RunResult r = hook(command);
      EXPECT_NE(r.status, 0) << command << " " << body;
      EXPECT_FALSE(r.err.empty()) << body;
      EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
      EXPECT_EQ(readFile(settings), body);
      EXPECT_FALSE(exists(settings + ".quillstone-backup"));
    }
  }
}

TEST_F(InstallTest, UninstallWithoutHookChangesNothing) {
  writeFile(settings, kSettings);
  RunResult r = hook("uninstall");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("not installed"), std::string::npos);
  EXPECT_EQ(readFile(settings), kSettings);
  EXPECT_FALSE(exists(settings + ".quillstone-backup"));
}

TEST_F(InstallTest, HelpAndUnknownCommands) {
  RunResult help = hook("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("install"), std::string::npos);
  RunResult bad = hook("instal");
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.out, "");
  EXPECT_FALSE(exists(settings));
}

TEST_F(InstallTest, SessionStartHookIsInstalledBesideTheUsersOwn) {
  writeFile(settings, R"({"hooks":{"SessionStart":[{"matcher":"startup","hooks":[{"type":"command","command":"echo hi"}]}]}})");
  const std::string before = readFile(settings);
  ASSERT_EQ(hook("install").status, 0);
  std::string installed = readFile(settings);
  auto commands = commandsOf(installed, "SessionStart");
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], "echo hi");
  EXPECT_EQ(commands[1], "'" + realPath(test::hookBinary()) + "' session '" + config + "/quillstone/sessions'");
  EXPECT_EQ(notificationCommands(installed).size(), 1u);

  RunResult again = hook("install");
  EXPECT_NE(again.out.find("already"), std::string::npos);
  EXPECT_EQ(readFile(settings), installed);

  ASSERT_EQ(hook("uninstall").status, 0);
  std::string removed = readFile(settings);
  EXPECT_EQ(commandsOf(removed, "SessionStart"), std::vector<std::string>{"echo hi"});
  EXPECT_TRUE(notificationCommands(removed).empty());
  EXPECT_EQ(removed.find("Notification"), std::string::npos);
}

TEST_F(InstallTest, AnOlderInstallGainsTheNewHooksOnce) {
  // An install from before the session hook, followed by the user's own entry:
  // ours is written once more after the user's, which stays as it was.
  const std::string notify = "'" + realPath(test::hookBinary()) + "' notify '" + config + "/quillstone/notifications'";
  writeFile(settings, R"({"hooks":{"Notification":[{"matcher":"","hooks":[{"type":"command","command":")" + notify +
                          R"("}]},{"matcher":"","hooks":[{"type":"command","command":"notify-send x"}]}]}})");
  ASSERT_EQ(hook("install").status, 0);
  std::string installed = readFile(settings);
  EXPECT_EQ(notificationCommands(installed), (std::vector<std::string>{"notify-send x", notify}));
  EXPECT_EQ(commandsOf(installed, "SessionStart").size(), 1u);
  EXPECT_EQ(commandsOf(installed, "PermissionRequest"), std::vector<std::string>{notify});

  // Only the session hook left (the user removed the other): uninstall still finds it.
  writeFile(settings, R"({"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"/x/quillstone-hook session /d"}]}]}})");
  RunResult r = hook("uninstall");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Removed"), std::string::npos);
  EXPECT_EQ(readFile(settings), "{}");
}

// --- session records -----------------------------------------------------

class SessionHookTest : public InstallTest {
 protected:
  std::string work = tmp / "work";
  std::string records = config + "/quillstone/sessions";
  std::string prefix = tmp / "c1";
  std::unique_ptr<test::Child> claude;
  pid_t claudePid = -1;

  // Installs the hooks and starts a stand-in claude that runs the installed SessionStart command.
  void startClaude() {
    mkdir(work.c_str(), 0700);
    ASSERT_EQ(hook("install").status, 0);
    auto commands = commandsOf(readFile(settings), "SessionStart");
    ASSERT_EQ(commands.size(), 1u);
    claude = std::make_unique<test::Child>(
        std::vector<std::string>{test::writeHookingClaude(tmp.path()), work, prefix, commands[0]}, env());
    ASSERT_TRUE(test::waitFor([&] { return exists(prefix + ".pid"); }));
    claudePid = std::atoi(readFile(prefix + ".pid").c_str());
    ASSERT_EQ(claudePid, claude->pid());
  }

  std::optional<SessionRecord> recordOf(pid_t pid) {
    return SessionRecord::parse(readFile(records + "/" + std::to_string(pid) + ".json"));
  }
};

TEST_F(SessionHookTest, RecordsItsClaudeProcessAndFollowsAClear) {
  startClaude();
  const std::string first = home + "/.claude/projects/-work/aaaa.jsonl";
  ASSERT_TRUE(test::fireHookEvent(prefix, 1, test::sessionStartEvent("aaaa", first, work, "startup")));
  const std::string file = std::to_string(claudePid) + ".json";
  ASSERT_EQ(listDirectory(records), std::vector<std::string>{file});
  EXPECT_EQ(modeOf(records), 0700u);
  EXPECT_EQ(modeOf(records + "/" + file), 0600u);
  auto process = ProcStat::read(claudePid);
  ASSERT_TRUE(process);
  auto record = recordOf(claudePid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, claudePid);
  EXPECT_EQ(record->startTime, process->startTime);
  EXPECT_EQ(record->sessionId, "aaaa");
  EXPECT_EQ(record->transcriptPath, first);
  EXPECT_EQ(record->cwd, work);
  EXPECT_EQ(record->source, "startup");

  // /clear starts a new transcript in the same process: its record now names that one.
  const std::string second = home + "/.claude/projects/-work/bbbb.jsonl";
  ASSERT_TRUE(test::fireHookEvent(prefix, 2, test::sessionStartEvent("bbbb", second, work, "clear")));
  ASSERT_EQ(listDirectory(records), std::vector<std::string>{file});
  record = recordOf(claudePid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->sessionId, "bbbb");
  EXPECT_EQ(record->transcriptPath, second);
  EXPECT_EQ(record->source, "clear");
  EXPECT_EQ(record->startTime, process->startTime);
}

TEST_F(SessionHookTest, OtherEventsAndBadInputRecordNothing) {
  startClaude();
  std::string start = test::sessionStartEvent("aaaa", "/t.jsonl", work, "startup");
  std::string huge = start;
  huge.insert(huge.size() - 1, std::string(2 << 20, ' '));
  const std::string inputs[] = {
      "", "{", "[]", "not json", start.substr(0, start.size() - 1), huge,
      notification("aaaa", "Claude needs your permission to use Bash", "permission_prompt"),
      R"({"session_id":"","transcript_path":"/t.jsonl","hook_event_name":"SessionStart"})",
      R"({"transcript_path":"/t.jsonl","hook_event_name":"SessionStart"})",
      R"({"session_id":"aaaa","transcript_path":"/t.jsonl","hook_event_name":"SessionEnd"})",
  };
  int n = 0;
  for (const auto& input : inputs) {
    ASSERT_TRUE(test::fireHookEvent(prefix, ++n, input)) << input.substr(0, 60);
    EXPECT_TRUE(listDirectory(records).empty()) << input.substr(0, 60);
  }
  // The same stand-in still records a good event: the inputs above were the only fault.
  ASSERT_TRUE(test::fireHookEvent(prefix, ++n, start));
  EXPECT_EQ(listDirectory(records), std::vector<std::string>{std::to_string(claudePid) + ".json"});
}

TEST_F(SessionHookTest, WithoutAClaudeAncestorNothingIsRecordedOrPrinted) {
  // Started from a shell that has already exited, the hook hangs under init (or a
  // subreaper): whatever runs this test, no `claude` is above it.
  writeFile(tmp / "event", test::sessionStartEvent("aaaa", "/t.jsonl", work, "startup"));
  RunResult r = test::run({"/bin/sh", "-c", "(sleep 0.3; \"$0\" session \"$1\" < \"$2\" > \"$3\" 2>&1; echo $? > \"$3.rc\") &",
                           test::hookBinary(), records, tmp / "event", tmp / "out"},
                          "", env());
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(test::waitFor([&] { return exists(tmp / "out.rc"); }));
  EXPECT_EQ(readFile(tmp / "out.rc"), "0\n");
  EXPECT_EQ(readFile(tmp / "out"), "");
  EXPECT_FALSE(exists(records));
}

// The real Claude Code CLI runs the installed hook at its start, logged in or not.
TEST_F(SessionHookTest, RealClaudeCodeRecordsThePidItRunsAs) {
  std::string cli;
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path ? path : "") + ":/usr/local/bin:/usr/bin";
  for (std::size_t start = 0; cli.empty() && start <= dirs.size();) {
    std::size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string candidate = dirs.substr(start, end - start) + "/claude";
    if (end > start && access(candidate.c_str(), X_OK) == 0) cli = candidate;
    start = end + 1;
  }
  if (cli.empty()) GTEST_SKIP() << "the Claude Code CLI (npm @anthropic-ai/claude-code) is not installed";
  mkdir(work.c_str(), 0700);
  ASSERT_EQ(hook("install").status, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (tmp / "cli.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (tmp / "cli.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
        entry.rfind("ANTHROPIC_", 0) != 0 && entry.rfind("CLAUDE", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0)
      envText.push_back(entry);
  }
  // The CLI keeps a claude-UID folder in the temporary directory: the test's.
  envText.push_back("TMPDIR=" + tmp.path());
  envText.push_back("HOME=" + home);
  envText.push_back("XDG_CONFIG_HOME=" + config);
  std::vector<char*> envp;
  for (auto& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string arg0 = cli, arg1 = "-p", arg2 = "hi";
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Ended by the test whatever happens: without a login it gives up at once.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  ASSERT_TRUE(test::waitFor([&] { return exists(records + "/" + std::to_string(pid) + ".json"); }, 60))
      << readFile(tmp / "cli.err");

  auto record = recordOf(pid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, pid);
  EXPECT_EQ(record->source, "startup");
  EXPECT_EQ(record->cwd, work);
  EXPECT_NE(record->transcriptPath.find(home + "/.claude/projects/"), std::string::npos) << record->transcriptPath;
  EXPECT_EQ(Paths::lastPathComponent(record->transcriptPath), record->sessionId + ".jsonl");
  if (auto process = ProcStat::read(pid)) {
    EXPECT_EQ(record->startTime, process->startTime);
  }
  EXPECT_EQ(listDirectory(records), std::vector<std::string>{std::to_string(pid) + ".json"});
  // The transcript the CLI writes is the one the record names.
  EXPECT_TRUE(test::waitFor([&] { return exists(record->transcriptPath); }, 60)) << record->transcriptPath;
}

TEST_F(InstallTest, PermissionRequestIsWiredToTheSameCommand) {
  writeFile(settings, kSettings);
  ASSERT_EQ(hook("install").status, 0);
  std::string installed = readFile(settings);
  simdjson::dom::parser parser;
  std::string_view command;
  ASSERT_FALSE(parser.parse(installed)["hooks"]["PermissionRequest"].at(0)["hooks"].at(0)["command"].get_string().get(
      command));
  EXPECT_EQ(std::string(command), notificationCommands(installed).back());
  ASSERT_EQ(hook("uninstall").status, 0);
  EXPECT_EQ(readFile(settings), kSettings);
}

// Files the installer must refuse whole: a plain message, the file as it was, no backup.
TEST_F(InstallTest, HostileSettingsAreRefusedWithAPlainMessage) {
  struct Case {
    std::string body, says;
  };
  const std::vector<Case> cases = {
      {"{\"a\":" + std::string(48000, '[') + std::string(48000, ']') + "}", "nested deeper"},
      {"{\"text\": \"cut \\ud83d\"}", "surrogate"},
      {"{\"pad\": \"" + std::string(16 << 20, ' ') + "\"}", "larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"install", "uninstall"}) {
      writeFile(settings, c.body);
      RunResult r = hook(command);
      EXPECT_EQ(r.status, 1) << command << " " << c.says;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err.substr(0, 300);
      EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err.substr(0, 300);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 300);
      EXPECT_TRUE(readFile(settings) == c.body) << c.says;
      EXPECT_FALSE(exists(settings + ".quillstone-backup"));
    }
  }
}

TEST_F(InstallTest, NumbersIndentationAndOrderStayAsWritten) {
  const std::string original =
      "{\n    \"big\": 12345678901234567890123,\n    \"ratio\": 1.10,\n    \"huge\": 1e400,\n"
      "    \"z\": {\"b\": 1, \"a\": 2}\n}\n";
  writeFile(settings, original);
  RunResult r = hook("install");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string installed = readFile(settings);
  EXPECT_TRUE(installed.starts_with("{\n    \"big\": 12345678901234567890123,\n    \"ratio\": 1.10,\n"
                                    "    \"huge\": 1e400,\n    \"z\": {\"b\": 1, \"a\": 2},\n    \"hooks\": {\n"
                                    "        \"Notification\": [\n"))
      << installed;
  ASSERT_EQ(hook("uninstall").status, 0);
  EXPECT_EQ(readFile(settings), original);
}

// Root may write any file; the owner's write bit says whether the user meant it to change.
TEST_F(InstallTest, ReadOnlySettingsAreRefusedEvenForRoot) {
  for (const char* command : {"install", "uninstall"}) {
    chmod(settings.c_str(), 0644);
    writeFile(settings, kSettings);
    if (std::string(command) == "uninstall") {
      ASSERT_EQ(hook("install").status, 0);
    }
    const std::string before = readFile(settings);
    unlink((settings + ".quillstone-backup").c_str());
    ASSERT_EQ(chmod(settings.c_str(), 0444), 0);
    RunResult r = hook(command);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(r.err.find("read-only (mode 0444)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(settings), before);
    EXPECT_EQ(modeOf(settings), 0444u);
    EXPECT_FALSE(exists(settings + ".quillstone-backup"));
  }
}

// Runs killed at any moment leave the old or the new settings and, after
// the next run, no temporary file.
TEST_F(InstallTest, KilledRunsLeaveNoTemporaryFileBehind) {
  std::string body = "{\n  \"pad\": \"" + std::string(4 << 20, 'p') + "\"\n}\n";
  writeFile(settings, body);
  // Kill times spread over one whole run, measured here, so that some land
  // while the files are written.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(hook("install").status, 0);
  ASSERT_EQ(hook("uninstall").status, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(readFile(settings), body);
  const std::string bin = test::hookBinary();
  std::vector<std::string> envs = {"HOME=" + home, "XDG_CONFIG_HOME=" + config, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = bin, arg1 = "install";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  std::minstd_rand random(7);
  const std::string tempSettings = home + "/.claude/.settings.json.quillstone-hook.tmp";
  const std::string tempBackup = home + "/.claude/.settings.json.quillstone-backup.quillstone-hook.tmp";
  bool leftover = false;
  for (int run = 0; run < 40; ++run) {
    // Alternate so each run has something to write.
    if (run % 2) arg1 = "uninstall";
    else arg1 = "install";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(spawned, 0);
    if (run % 4 < 2) {
      // Killed as soon as a temporary file shows: in the middle of writing it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline && !exists(tempSettings) && !exists(tempBackup) &&
             waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (span.count() / 2 + 1)));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (const auto& name : listDirectory(home + "/.claude")) leftover = leftover || name.ends_with(".tmp");
    std::string now = readFile(settings);
    EXPECT_TRUE(now == body || now.find("quillstone-hook") != std::string::npos) << "half-written settings";
  }
  EXPECT_TRUE(leftover) << "no run was killed while writing; the check below proves nothing";
  // What earlier versions left under random names goes too.
  writeFile(home + "/.claude/.quillstone-hook-4242-17.tmp", "half");
  mkdir((home + "/.claude/.quillstone-hook-dir.tmp").c_str(), 0700);
  RunResult r = hook("install");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listDirectory(home + "/.claude"),
            (std::vector<std::string>{".quillstone-hook-dir.tmp", "settings.json", "settings.json.quillstone-backup",
                                      "settings.json.quillstone-install"}));
}

}  // namespace
}  // namespace qs
