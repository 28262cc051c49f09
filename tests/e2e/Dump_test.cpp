// Whole-program runs of `quillstone --dump` against transcripts, settings and
// `claude` processes made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"

namespace qs {
namespace {

using test::realPath;
using test::iso;
using test::repeat;

namespace fs = std::filesystem;

// Every path under `dir` with its size and modification time, to prove nothing was written.
std::string treeState(const std::string& dir) {
  std::ostringstream out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    out << it->path().string() << " " << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << "\n";
  }
  return out.str();
}

class DumpRun : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::string home = realPath(tmp.path());
  std::string projects = home + "/.claude/projects";
  std::string config = home + "/config";
  double now = test::nowSeconds();

  std::string transcript(const std::string& project, const std::string& name, const std::string& content,
                         double age) {
    std::string path = projects + "/" + project + "/" + name;
    test::writeFile(path, content);
    test::setMtime(path, now - age);
    return path;
  }

  test::RunResult dump(const std::vector<std::string>& args = {"--dump"}) {
    std::vector<std::string> argv = {test::quillstoneBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run(argv, "",
                     {{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", home},
                      {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}});
  }

  // A `claude` that only sleeps, running in `cwd`; its task name is "claude".
  std::unique_ptr<test::Child> fakeClaude(const std::string& cwd) {
    std::string bin = home + "/bin/claude";
    if (!test::exists(bin)) {
      fs::create_directories(home + "/bin");
      fs::copy_file("/bin/sleep", bin);
      chmod(bin.c_str(), 0755);
    }
    fs::create_directories(cwd);
    auto child = std::make_unique<test::Child>(
        std::vector<std::string>{"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" 60", "sh", cwd, bin});
    pid_t pid = child->pid();
    bool ready = test::waitFor([&] {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      return name == "claude" && realPath("/proc/" + std::to_string(pid) + "/cwd") == cwd;
    });
    EXPECT_TRUE(ready);
    return child;
  }
};

// Lines of `text` without the orphan lines of processes this test did not start.
std::string withoutForeignOrphans(const std::string& text, const std::vector<pid_t>& ours) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.starts_with("orphan process: pid ")) {
      bool mine = false;
      for (pid_t pid : ours) mine |= line.starts_with("orphan process: pid " + std::to_string(pid) + " ");
      if (!mine) continue;
    }
    out += line + "\n";
  }
  return out;
}

TEST_F(DumpRun, FullReport) {
  const std::string e = "e\xCC\x81";  // one character, three bytes
  const std::string L = std::string(120, 'L');
  auto user = [](const std::string& sid, const std::string& cwd, const std::string& content, double at) {
    return R"({"type":"user","sessionId":")" + sid + R"(","cwd":")" + cwd + R"(","timestamp":")" + iso(at) +
           R"(","message":{"role":"user","content":")" + content + "\"}}\n";
  };
  auto assistant = [](const std::string& model, const std::string& blocks, double at) {
    return R"({"type":"assistant","timestamp":")" + iso(at) + R"(","message":{"model":")" + model +
           R"(","content":[)" + blocks + "]}}\n";
  };
  auto text = [](const std::string& t) { return R"({"type":"text","text":")" + t + "\"}"; };
  auto tool = [](const std::string& name, const std::string& input) {
    return R"({"type":"tool_use","name":")" + name + R"(","input":)" + input + "}";
  };

  // Working, with a process in its directory; its prompt has an invalid byte.
  const std::string alpha = home + "/work/alpha";
  const std::string working = transcript("-work-alpha", "w.jsonl",
             user("w-1", alpha, "run the tests \xFF", now - 60) +
                 assistant("claude-sonnet-4-5", tool("Bash", R"({"command":"ctest"})"), now - 6),
             5);
  // Waiting on a question: long prompt, five events, todos, options that need escapes.
  const std::string beta = home + "/work/beta";
  transcript("-work-beta", "a.jsonl",
             user("a-1", beta, repeat(e, 200), now - 100) +
                 assistant("claude-opus-4-5",
                           text("Looking around") + "," + tool("Read", R"({"file_path":"/x/y/main.cpp"})") + "," +
                               text(L),
                           now - 50) +
                 assistant("claude-opus-4-5",
                           tool("TodoWrite",
                                R"({"todos":[{"status":"completed"},{"status":"completed"},{"status":"pending"},{"status":"pending"},{"status":"in_progress"}]})") +
                               "," +
                               tool("AskUserQuestion",
                                    R"({"questions":[{"question":"Ship it?","options":[{"label":"Yes, \"now\""},{"label":"No\\back"},{"label":"tab\there"},{"label":"nl\nx\u001b"}]}]})"),
                           now - 12),
             10);
  // The window lies inside a several-MiB line: only what follows it counts.
  transcript("-work-big", "big.jsonl",
             user("b-1", home + "/work/big-cwd", "lost prompt", now - 300) +
                 R"({"type":"user","message":{"content":[{"type":"tool_result","content":")" +
                 std::string(3 << 20, 'r') + "\"}]}}\n" + assistant("m", text("after the big line"), now - 151),
             150);
  // Done: a stop marker after the last entry; a title; a model id we ignore.
  const std::string gamma = home + "/work/gamma";
  transcript("-work-gamma", "d.jsonl",
             R"({"type":"ai-title","aiTitle":"Refactor parser"})"
             "\n" +
                 user("d-1", gamma, "please refactor", now - 400) +
                 assistant("<synthetic>", text("First") + "," + text("Second"), now - 300) +
                 R"({"type":"system","subtype":"stop_hook_summary","timestamp":")" + iso(now - 299) + "\"}\n",
             200);
  // Binary garbage: a session with nothing in it.
  transcript("-x-garbage", "g.jsonl", std::string("\x00\x01\xFF\xFE{\"type\":\"user\"\n\x80", 20), 3000);
  // Idle, no working directory: named after its project directory.
  transcript("-home-u-my-app", "i.jsonl", assistant("claude-haiku-4", "", now - 7300), 7200);
  // Left out: old, sub-agent, other extension, hidden, dangling, project that is a file.
  transcript("-work-beta", "old.jsonl", user("o", beta, "old", now - 99999), 13 * 3600);
  transcript("-work-beta", "agent-1.jsonl", user("o", beta, "agent", now), 1);
  transcript("-work-beta", "notes.txt", user("o", beta, "notes", now), 1);
  transcript("-work-beta", ".hidden.jsonl", user("o", beta, "hidden", now), 1);
  EXPECT_EQ(symlink((home + "/nowhere").c_str(), (projects + "/-work-beta/ghost.jsonl").c_str()), 0);
  EXPECT_EQ(symlink((home + "/nowhere").c_str(), (projects + "/-dangling-project").c_str()), 0);
  test::writeFile(projects + "/-plain-file", "not a directory");

  test::writeFile(config + "/quillstone/settings.json",
                  R"({"claudeBinary":"~/bin/claude","fiveHourLimit":1000.9,"maxSessions":6,"showIdleHours":12})");

  auto workingClaude = fakeClaude(alpha);
  // Written by its process, which runs: after that process started.
  test::setMtime(working, test::nowSeconds());
  auto orphan = fakeClaude(home + "/work/elsewhere");
  // A second of life keeps the CPU share of an idle sleeper below 1%.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  const std::string before = treeState(home);
  auto result = dump();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(treeState(home), before);

  const std::string expected =
      "claude binary: " + home + "/bin/claude\n"
      "orphan process: pid " + std::to_string(orphan->pid()) + " " + home + "/work/elsewhere 0m\n"
      "5h: 0 / 1000 wtok (0%)\n"
      "7d: 0 / 350000000 wtok (0%)\n"
      "\n"
      "[working] run the tests \xEF\xBF\xBD  <Sonnet|alpha> \xE2\x9A\xA1pid " + std::to_string(workingClaude->pid()) + " 0%\n"
      "  you: run the tests \xEF\xBF\xBD\n"
      "  act: Running ctest\n"
      "    \xC2\xB7 Bash(ctest)\n"
      "\n"
      "[waiting] " + repeat(e, 48) + "  <Opus|beta>\n"
      "  you: " + repeat(e, 80) + "\n"
      "  act: Asks: Ship it?\n"
      "  todo: 2/5\n"
      "  ASK: Ship it? [\"Yes, \\\"now\\\"\", \"No\\\\back\", \"tab\\there\", \"nl\\nx\\u{1B}\"]\n"
      "    \xC2\xB7 Read(main.cpp)\n"
      "    \xC2\xB7 " + std::string(90, 'L') + "\n"
      "    \xC2\xB7 TodoWrite\n"
      "    \xC2\xB7 AskUserQuestion\n"
      "\n"
      "[done] big  <Claude|big>\n"
      "  act: Done \xE2\x80\x94 click to jump\n"
      "    \xC2\xB7 after the big line\n"
      "\n"
      "[done] Refactor parser  <Claude|gamma>\n"
      "  you: please refactor\n"
      "  act: Done \xE2\x80\x94 click to jump\n"
      "    \xC2\xB7 First\n"
      "    \xC2\xB7 Second\n"
      "\n"
      "[idle] garbage  <Claude|garbage>\n"
      "\n"
      "[idle] app  <Haiku|app>\n";
  EXPECT_EQ(withoutForeignOrphans(result.out, {workingClaude->pid(), orphan->pid()}), expected);
  EXPECT_EQ(result.err, "");
}

TEST_F(DumpRun, NoSessionsEndsAfterTheWeeklyLine) {
  test::writeFile(config + "/quillstone/settings.json", R"({"claudeBinary":"/nonexistent/claude"})");
  auto result = dump();
  EXPECT_EQ(result.status, 0);
  std::string out = withoutForeignOrphans(result.out, {});
  // The first line depends on what this machine has installed.
  ASSERT_TRUE(out.starts_with("claude binary: "));
  out = out.substr(out.find('\n') + 1);
  EXPECT_EQ(out, "5h: 0 / 50000000 wtok (0%)\n7d: 0 / 350000000 wtok (0%)\n");
  // No settings template is written by the dump.
  EXPECT_TRUE(test::exists(config + "/quillstone/settings.json"));
  fs::remove(config + "/quillstone/settings.json");
  const std::string before = treeState(home);
  EXPECT_EQ(dump().status, 0);
  EXPECT_EQ(treeState(home), before);
}

// The dump is one mode among the others: said twice it still runs, beside
// anything else it is refused without a report.
TEST_F(DumpRun, DumpBesideOtherArguments) {
  transcript("-w-p", "a.jsonl", R"({"type":"user","message":{"content":"hello"}})" "\n", 10);
  const std::string reference = withoutForeignOrphans(dump().out, {});
  ASSERT_NE(reference.find("\n\n[working] hello  <Claude|p>\n  you: hello\n"), std::string::npos) << reference;
  auto twice = dump({"--dump", "--dump"});
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(withoutForeignOrphans(twice.out, {}), reference);
  for (std::vector<std::string> args : {std::vector<std::string>{"-v", "--dump"},
                                        std::vector<std::string>{"--dump", "extra"},
                                        std::vector<std::string>{"--dump", "--json"},
                                        std::vector<std::string>{"--waybar", "--dump"}}) {
    auto result = dump(args);
    EXPECT_EQ(result.status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(DumpRun, NearMissesDoNotSelectTheDump) {
  // Without a display the panel cannot start; all that matters is that no report appears.
  for (std::string arg : {"-dump", "--Dump", "---dump", "--dump=1", "dump"}) {
    auto result = test::run({"/usr/bin/timeout", "20", test::quillstoneBinary(), arg}, "",
                            {{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", home},
                             {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}});
    EXPECT_EQ(result.out.find("claude binary:"), std::string::npos) << arg;
    EXPECT_EQ(result.out.find("5h: "), std::string::npos) << arg;
  }
}

TEST_F(DumpRun, LegacySettingsAreCopiedAndUsed) {
  const std::string legacy = config + "/fern-hollow/settings.json";
  test::writeFile(legacy, R"({"weeklyLimit":1234.99})");
  auto result = dump();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("\n7d: 0 / 1234 wtok (0%)\n"), std::string::npos) << result.out;
  EXPECT_EQ(test::readFile(config + "/quillstone/settings.json"), R"({"weeklyLimit":1234.99})");
  EXPECT_TRUE(test::exists(legacy));
}

// Streamed replies: several lines per message id, a placeholder output count
// before the last line; a fork repeats ids in another file. Each message
// counts once with its largest counts (default weights: input 1, output 5,
// cache creation 1.25, cache read 0.1) from its earliest line.
TEST_F(DumpRun, UsageCountsEachStreamedReplyOnceWithItsFinalCounts) {
  test::writeFile(config + "/quillstone/settings.json",
                  R"({"claudeBinary":"/nonexistent/claude","fiveHourLimit":10000,"weeklyLimit":100000})");
  auto reply = [](const std::string& id, double at, int input, int output, int cacheRead,
                  const std::string& typeField = R"("type":"assistant")") {
    return R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/u/garden","sessionId":"s1","version":"2.1.3","message":{"model":"claude-opus-4-5-20251101","id":")" +
           id + R"(","type":"message","role":"assistant","content":[{"type":"text","text":"working on it"}],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":)" +
           std::to_string(input) + R"(,"cache_creation_input_tokens":0,"cache_read_input_tokens":)" +
           std::to_string(cacheRead) + R"(,"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":0},"output_tokens":)" +
           std::to_string(output) + R"(,"service_tier":"standard"}},"requestId":"req_)" + id + R"(",)" + typeField +
           R"(,"uuid":"u)" + id + std::to_string(output) + R"(","timestamp":")" + iso(at) + "\"}\n";
  };
  // m1: 3 + 400 * 5 + 1000 * 0.1 = 2103; m2: 1 + 50 * 5 = 251; m3: 2 + 20 * 5 = 102.
  transcript("-home-u-garden", "s1.jsonl",
             reply("m1", now - 630, 3, 1, 1000) + reply("m1", now - 629, 3, 1, 1000) +
                 reply("m1", now - 628, 3, 400, 1000) + reply("m2", now - 500, 1, 3, 0) +
                 reply("m2", now - 499, 1, 50, 0) +
                 reply("spaced", now - 400, 1000, 1000, 0, R"("type": "assistant")"),
             60);
  // The fork: m1's first line and all of m2 again, then its own m3, and a
  // line still being written.
  transcript("-home-u-garden", "fork.jsonl",
             reply("m1", now - 630, 3, 1, 1000) + reply("m2", now - 500, 1, 3, 0) +
                 reply("m2", now - 499, 1, 50, 0) + reply("m3", now - 300, 2, 1, 0) +
                 reply("m3", now - 299, 2, 20, 0) + reply("m4", now - 10, 5000, 5000, 0).substr(0, 200),
             30);
  // Older than seven days and five hours: not read.
  transcript("-home-u-garden", "old.jsonl", reply("m5", now - 630, 9000, 9000, 0), 7 * 86400 + 5 * 3600 + 60);

  auto result = dump();
  EXPECT_EQ(result.status, 0);
  std::string out = withoutForeignOrphans(result.out, {});
  // The first line depends on what this machine has installed.
  ASSERT_TRUE(out.starts_with("claude binary: ")) << out;
  out = out.substr(out.find('\n') + 1);
  // Counted by first lines the windows would hold 108 + 16 + 7 = 131.
  EXPECT_EQ(out.substr(0, out.find("\n\n") + 1),
            "5h: 2456 / 10000 wtok (25%) resets in 4h49m\n"
            "7d: 2456 / 100000 wtok (2%)\n");
}

TEST_F(DumpRun, RealTranscript) {
  QS_REQUIRE_REAL_FIXTURES();
  const std::string src = test::realFixturesDir() + "/projects/-src-deep-manifest/";
  const std::string name = "a7da6a22-facc-4fcd-8bab-f83c87862004.jsonl";
  transcript("-src-deep-manifest", name, test::readFile(src + name), 600);
  transcript("-src-deep-manifest", "agent-c8d9b115.jsonl", test::readFile(src + "agent-c8d9b115.jsonl"), 5);
  auto result = dump();
  EXPECT_EQ(result.status, 0);
  std::string out = withoutForeignOrphans(result.out, {});
  auto block = out.find("\n\n");
  ASSERT_NE(block, std::string::npos) << out;
  EXPECT_EQ(out.substr(block + 1),
            "\n[done] Excellent work, thank you!  <Opus|deep-manifest>\n"
            "  you: Excellent work, thank you!\n"
            "  act: Done \xE2\x80\x94 click to jump\n"
            "  todo: 6/6\n"
            "    \xC2\xB7 Bash(git add deep_manifest/deep_manifest.py tests/tes\xE2\x80\xA6)\n"
            "    \xC2\xB7 Bash(git log --oneline -5)\n"
            "    \xC2\xB7 Both features are now committed:\n"
            "    \xC2\xB7 You're welcome! Here's a summary of what we accomplished:\n");
}

// A question left by a `claude` that quit, and a new `claude` in the folder
// that has written nothing yet: the new one is not the old transcript's
// process. Once the transcript is written after it started, it is.
TEST_F(DumpRun, AProcessStartedAfterTheTranscriptsLastWriteIsNotItsProcess) {
  const std::string cwd = home + "/work/app";
  const std::string ask =
      R"({"type":"user","sessionId":"s-1","cwd":")" + cwd + R"(","timestamp":")" + iso(now - 130) +
      R"(","message":{"role":"user","content":"pick one"}})" "\n"
      R"({"type":"assistant","sessionId":"s-1","cwd":")" + cwd + R"(","timestamp":")" + iso(now - 120) +
      R"(","message":{"model":"claude-opus-4-5","content":[{"type":"tool_use","id":"toolu_1","name":"AskUserQuestion",)"
      R"("input":{"questions":[{"question":"Which?","header":"H","options":[{"label":"A","description":"a"},)"
      R"({"label":"B","description":"b"}],"multiSelect":false}]}}]}})" "\n";
  const std::string path = transcript("-work-app", "s-1.jsonl", ask, 120);
  auto claude = fakeClaude(cwd);
  struct Case {
    const char* what;
    double writtenAgo;
    const char* exact;
  };
  const Case cases[] = {
      {"the question is older than the process", 120, R"("process":null)"},
      {"the transcript was written after the process started", -1, R"("processExact":true)"},
  };
  for (const auto& c : cases) {
    // A write after the start is a moment in the future of the process's start.
    if (c.writtenAgo < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      test::setMtime(path, test::nowSeconds());
    }
    auto result = dump({"--json"});
    EXPECT_EQ(result.status, 0) << c.what;
    std::string compact;
    for (char ch : result.out)
      if (ch != ' ' && ch != '\n') compact += ch;
    EXPECT_NE(compact.find(c.exact), std::string::npos) << c.what << "\n" << result.out;
  }
}

TEST_F(DumpRun, OwnTranscript) {
  const std::string src = test::ownFixturesDir() + "/projects/-home-dev-lantern/";
  const std::string name = "5b0c2f8e-3d1a-4e7b-9c55-0f6a1d2e3b4c.jsonl";
  transcript("-home-dev-lantern", name, test::readFile(src + name), 600);
  transcript("-home-dev-lantern", "agent-a9f3c1d7.jsonl", test::readFile(src + "agent-a9f3c1d7.jsonl"), 5);
  auto result = dump();
  EXPECT_EQ(result.status, 0);
  std::string out = withoutForeignOrphans(result.out, {});
  auto block = out.find("\n\n");
  ASSERT_NE(block, std::string::npos) << out;
  EXPECT_EQ(out.substr(block + 1),
            "\n[done] Great, commit it on this branch  <Opus|lantern>\n"
            "  you: Great, commit it on this branch\n"
            "  act: Done \xE2\x80\x94 click to jump\n"
            "  todo: 3/3\n"
            "    \xC2\xB7 All six tests pass.\n"
            "    \xC2\xB7 AskUserQuestion\n"
            "    \xC2\xB7 Bash(git commit -am \"Retry uploads with backoff; keep\xE2\x80\xA6)\n"
            "    \xC2\xB7 Committed on feature/retry-queue: retries with backoff and a dead-letter list.\n");
}

}  // namespace
}  // namespace qs
