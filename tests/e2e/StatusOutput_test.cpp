// Whole-program runs of `quillstone --json`, `--waybar`, `--polybar` and
// `--waybar --watch` against transcripts, settings, an inbox and a `claude`
// process made for the test; the JSON is read back with a real parser.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"

extern char** environ;

namespace qs {
namespace {

using test::realPath;
using test::iso;

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Seconds since 1970 of an ISO 8601 UTC text as the report writes it.
double parseIso(const std::string& text) {
  struct tm t {};
  int ms = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec, &ms) != 7)
    return NAN;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<double>(timegm(&t)) + ms / 1000.0;
}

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

std::string userLine(const std::string& sid, const std::string& cwd, const std::string& branch,
                     const std::string& content, double at) {
  return R"({"type":"user","sessionId":")" + sid + R"(","cwd":")" + cwd + R"(","gitBranch":")" + branch +
         R"(","timestamp":")" + iso(at) + R"(","message":{"role":"user","content":")" + content + "\"}}\n";
}

// A streamed reply with its usage, as Claude Code writes it.
std::string replyLine(const std::string& id, double at, long long input, long long cacheCreate, long long cacheRead,
                      const std::string& model = "claude-opus-4-5-20251101", const std::string& blocks = "",
                      const std::string& branch = "main") {
  return R"({"type":"assistant","isSidechain":false,"gitBranch":")" + branch + R"(","timestamp":")" + iso(at) +
         R"(","message":{"model":")" + model + R"(","id":")" + id + R"(","type":"message","role":"assistant","content":[)" +
         (blocks.empty() ? std::string(R"({"type":"text","text":"step"})") : blocks) +
         R"(],"usage":{"input_tokens":)" + std::to_string(input) +
         R"(,"cache_creation_input_tokens":)" + std::to_string(cacheCreate) +
         R"(,"cache_read_input_tokens":)" + std::to_string(cacheRead) + R"(,"output_tokens":7}}})" + "\n";
}

std::string askBlock() {
  return R"({"type":"tool_use","id":"t1","name":"AskUserQuestion","input":{"questions":[{"question":"Ship it?","options":[{"label":"Yes"},{"label":"No"}]}]}})";
}

class StatusOutput : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::string home = realPath(tmp.path());
  std::string projects = home + "/.claude/projects";
  std::string config = home + "/config";
  double now = test::nowSeconds();

  std::map<std::string, std::string> env() const {
    return {{"HOME", home},        {"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", home},
            {"DISPLAY", ""},       {"WAYLAND_DISPLAY", ""},     {"TZ", "UTC"}};
  }

  test::RunResult quillstone(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {test::quillstoneBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run(argv, "", env());
  }

  std::string transcript(const std::string& project, const std::string& name, const std::string& content,
                         double age) {
    std::string path = projects + "/" + project + "/" + name;
    test::writeFile(path, content);
    test::setMtime(path, now - age);
    return path;
  }

  // Only the weighted input counts and the limit is small, so the figures are easy to follow.
  void writeSettings(const std::string& extra = "") {
    test::writeFile(config + "/quillstone/settings.json",
                    R"({"usageAPIEnabled":false,"fiveHourLimit":2000000,"weightInput":1,"weightOutput":0,)"
                    R"("weightCacheCreate":0,"weightCacheRead":0,"claudeBinary":"/nonexistent/claude")" +
                        extra + "}");
  }

  // 50 replies of 10,000 input tokens, one a minute up to half a minute ago
  // (each half a minute off the minute, so a run a few seconds later sees the
  // same half hour): 500,000 used, 300,000 of them in the last half hour
  // (166.7 a second), so the 1,500,000 left last 9,000 s, before the block's
  // reset 4 h 10 min from now.
  // The last reply holds 10,000 + 500 + 40,000 tokens of context; the error
  // reply Claude Code writes itself after it does not count.
  std::string meterSession() {
    const std::string cwd = home + "/work/meter";
    std::string lines = userLine("meter-1", cwd, "main", "measure the flow", now - 51 * 60);
    for (int i = 50; i >= 1; --i)
      lines += replyLine("msg_" + std::to_string(i), now - i * 60 + 30, 10000, i == 1 ? 500 : 0,
                         i == 1 ? 40000 : 20000);
    lines += replyLine("msg_err", now - 25, 0, 0, 0, "<synthetic>");
    return transcript("-work-meter", "meter.jsonl", lines, 20);
  }

  // A `claude` that only sleeps, running in `cwd`.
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
    EXPECT_TRUE(test::waitFor([&] {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      return name == "claude" && realPath("/proc/" + std::to_string(pid) + "/cwd") == cwd;
    }));
    return child;
  }
};

// The session headers of a dump: status, title, model, project and pid.
struct DumpSession {
  std::string status, title, model, project;
  std::optional<long> pid;
};

struct DumpFigures {
  long long fiveTokens = -1, fiveLimit = -1, weekTokens = -1, weekLimit = -1;
  int fivePercent = -1, weekPercent = -1;
  std::vector<DumpSession> sessions;
};

DumpFigures readDump(const std::string& text) {
  DumpFigures d;
  std::istringstream in(text);
  std::string line;
  const std::regex window(R"(^(5h|7d): (\d+) / (\d+) wtok \((\d+)%\))");
  const std::regex header(R"(^\[(\w+)\] (.*)  <([^|]*)\|(.*)>(?: \xE2\x9A\xA1pid (\d+) \d+%)?$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, window)) {
      const bool five = m[1] == "5h";
      (five ? d.fiveTokens : d.weekTokens) = std::stoll(m[2]);
      (five ? d.fiveLimit : d.weekLimit) = std::stoll(m[3]);
      (five ? d.fivePercent : d.weekPercent) = std::stoi(m[4]);
    } else if (std::regex_match(line, m, header)) {
      DumpSession s{m[1], m[2], m[3], m[4], std::nullopt};
      if (m[5].matched) s.pid = std::stol(m[5]);
      d.sessions.push_back(s);
    }
  }
  return d;
}

// Same sessions in the same order with the same figures.
void expectSameScan(const Json& doc, const DumpFigures& dump) {
  EXPECT_EQ(doc["usage"]["fiveHour"]["tokens"].get<long long>(), dump.fiveTokens);
  EXPECT_EQ(doc["usage"]["fiveHour"]["limit"].get<long long>(), dump.fiveLimit);
  EXPECT_EQ(doc["usage"]["fiveHour"]["percent"].get<int>(), dump.fivePercent);
  EXPECT_EQ(doc["usage"]["weekly"]["tokens"].get<long long>(), dump.weekTokens);
  EXPECT_EQ(doc["usage"]["weekly"]["limit"].get<long long>(), dump.weekLimit);
  EXPECT_EQ(doc["usage"]["weekly"]["percent"].get<int>(), dump.weekPercent);
  ASSERT_EQ(doc["sessions"].size(), dump.sessions.size());
  for (std::size_t i = 0; i < dump.sessions.size(); ++i) {
    const Json& s = doc["sessions"][i];
    const DumpSession& d = dump.sessions[i];
    EXPECT_EQ(s["status"], d.status) << i;
    EXPECT_EQ(s["title"], d.title) << i;
    EXPECT_EQ(s["model"], d.model) << i;
    EXPECT_EQ(s["project"], d.project) << i;
    if (d.pid) {
      ASSERT_TRUE(s["process"].is_object()) << i;
      EXPECT_EQ(s["process"]["pid"].get<long>(), *d.pid) << i;
    } else {
      EXPECT_TRUE(s["process"].is_null()) << i;
    }
  }
}

TEST_F(StatusOutput, JsonHoldsTheDumpsScanWithBranchContextAndProjection) {
  writeSettings();
  const std::string meterPath = meterSession();
  // Our own transcript: streamed replies on a feature branch.
  fs::create_directories(projects);
  test::copyTree(test::ownFixturesDir() + "/projects/-home-dev-lantern", projects + "/-home-dev-lantern");
  for (const auto& entry : fs::directory_iterator(projects + "/-home-dev-lantern"))
    test::setMtime(entry.path(), now - 30);
  // Waiting on a question, with text that needs escaping in a status bar.
  const std::string beta = home + "/work/beta";
  transcript("-work-beta", "b.jsonl",
             R"({"type":"ai-title","aiTitle":"Fix <b> & \"co\""})" "\n" +
                 userLine("beta-1", beta, "", "go", now - 100) +
                 replyLine("msg_b", now - 90, 0, 0, 0, "claude-sonnet-4-5", askBlock(), ""),
             60);
  // One live request in the inbox and one that expired, which the report leaves alone.
  test::writeFile(config + "/quillstone/notifications/r1.json",
                  R"({"session_id":"beta-1","message":"Claude needs your permission to use Bash"})");
  test::writeFile(config + "/quillstone/notifications/old.json", R"({"session_id":"x","message":"stale"})");
  test::setMtime(config + "/quillstone/notifications/old.json", now - 600);

  auto claude = fakeClaude(home + "/work/meter");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // Written by its process, which runs: after that process started.
  const double meterWritten = test::nowSeconds() - 1;
  test::setMtime(meterPath, meterWritten);

  const std::string before = treeState(home);
  const test::RunResult json = quillstone({"--json"});
  EXPECT_EQ(treeState(home), before) << "the report writes nothing";
  const test::RunResult dump = quillstone({"--dump"});
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(dump.status, 0);
  EXPECT_EQ(json.err, "");

  const Json doc = Json::parse(json.out);
  EXPECT_EQ(doc["version"], 1);
  EXPECT_TRUE(doc["claudeBinary"].is_null() || doc["claudeBinary"].is_string());
  expectSameScan(doc, readDump(dump.out));
  EXPECT_EQ(doc["usage"]["fiveHour"]["tokens"], 500000);

  // The block began with the first reply, 49 and a half minutes ago; the projection is 9,000 s on.
  const Json& five = doc["usage"]["fiveHour"];
  EXPECT_NEAR(parseIso(five["resetsAt"]), now - 50 * 60 + 30 + 18000, 1.0);
  ASSERT_TRUE(five["projectedLimitAt"].is_string()) << five.dump();
  EXPECT_NEAR(parseIso(five["projectedLimitAt"]), now + 9000, 60.0);
  EXPECT_NEAR(five["fraction"].get<double>(), 0.25, 1e-9);
  EXPECT_TRUE(doc["usage"]["weekly"].contains("resetsAt"));
  EXPECT_TRUE(doc["usage"]["weeklyScoped"].is_object());

  std::map<std::string, Json> byProject;
  for (const Json& s : doc["sessions"]) byProject[s["project"]] = s;
  ASSERT_EQ(byProject.count("meter"), 1u);
  const Json& meter = byProject["meter"];
  EXPECT_EQ(meter["branch"], "main");
  EXPECT_EQ(meter["contextTokens"], 50500);
  EXPECT_NEAR(meter["contextFraction"].get<double>(), 50500.0 / 200000, 1e-9);
  EXPECT_EQ(meter["process"]["pid"].get<long>(), claude->pid());
  EXPECT_NEAR(parseIso(meter["lastActivityAt"]), meterWritten, 1.0);
  EXPECT_TRUE(meter["ask"].is_null());

  const Json& lantern = byProject["lantern"];
  EXPECT_EQ(lantern["branch"], "feature/retry-queue");
  EXPECT_EQ(lantern["contextTokens"], 25148);
  EXPECT_EQ(lantern["todo"], (Json{{"completed", 3}, {"total", 3}}));

  const Json& waiting = byProject["beta"];
  EXPECT_EQ(waiting["status"], "waiting");
  EXPECT_EQ(waiting["title"], "Fix <b> & \"co\"");
  EXPECT_TRUE(waiting["branch"].is_null()) << "an empty branch is no branch";
  EXPECT_EQ(waiting["ask"], (Json{{"question", "Ship it?"}, {"options", {"Yes", "No"}}}));

  ASSERT_EQ(doc["permissionRequests"].size(), 1u);
  EXPECT_EQ(doc["permissionRequests"][0]["sessionId"], "beta-1");
  EXPECT_EQ(doc["permissionRequests"][0]["message"], "Claude needs your permission to use Bash");
  EXPECT_TRUE(doc["orphans"].is_array());

  // The one-shot status lines read the same scan.
  const test::RunResult waybar = quillstone({"--waybar"});
  ASSERT_EQ(waybar.status, 0);
  ASSERT_EQ(std::count(waybar.out.begin(), waybar.out.end(), '\n'), 1) << waybar.out;
  const Json bar = Json::parse(waybar.out);
  EXPECT_EQ(bar["text"], "5h 25% \xC2\xB7 1 waiting \xC2\xB7 2 working");
  EXPECT_EQ(bar["class"], "waiting");
  EXPECT_EQ(bar["percentage"], 25);
  const std::string tooltip = bar["tooltip"];
  EXPECT_NE(tooltip.find("Fix &lt;b&gt; &amp; \"co\""), std::string::npos) << tooltip;
  EXPECT_EQ(tooltip.find("<b>"), std::string::npos);
  EXPECT_NE(tooltip.find("meter (main) \xC2\xB7 context 25%"), std::string::npos) << tooltip;
  EXPECT_NE(tooltip.find("at this pace"), std::string::npos) << tooltip;
  const test::RunResult polybar = quillstone({"--polybar"});
  EXPECT_EQ(polybar.out, "5h 25% \xC2\xB7 1 waiting \xC2\xB7 2 working\n");
}

// A one-shot report keeps the usage cache in the cache home, for the user
// alone, and the next one starting from it gives the figures a run that
// reads everything (--no-cache) gives, and leaves the cache alone.
TEST_F(StatusOutput, OneShotReportsShareTheCacheAndAgreeWithAColdRun) {
  writeSettings();
  const std::string path = meterSession();
  const std::string cache = home + "/.cache/quillstone/usage.cache";
  std::map<std::string, std::string> environment = env();
  environment["XDG_CACHE_HOME"] = "";
  auto usage = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {test::quillstoneBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    const test::RunResult r = test::run(argv, "", environment);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    return doc.is_object() ? doc["usage"]["fiveHour"]["tokens"].dump() + " " + doc["usage"]["weekly"]["tokens"].dump()
                           : std::string("no JSON");
  };
  const std::string first = usage({"--json"});
  EXPECT_EQ(first, "500000 500000");
  struct stat st;
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  test::appendFile(path, replyLine("msg_more", now - 10, 7, 0, 0));
  test::setMtime(path, now - 5);
  EXPECT_EQ(usage({"--json"}), "500007 500007");
  const std::string written = test::readFile(cache);
  test::appendFile(path, replyLine("msg_last", now - 8, 3, 0, 0));
  test::setMtime(path, now - 4);
  EXPECT_EQ(usage({"--json", "--no-cache"}), "500010 500010");
  EXPECT_EQ(test::readFile(cache), written);
  EXPECT_EQ(usage({"--json"}), "500010 500010");
}

TEST_F(StatusOutput, JsonOfTheRealTranscripts) {
  QS_REQUIRE_REAL_FIXTURES();
  writeSettings();
  fs::create_directories(projects);
  test::copyTree(test::realFixturesDir() + "/projects", projects);
  for (const auto& entry : fs::recursive_directory_iterator(projects))
    if (entry.is_regular_file()) test::setMtime(entry.path(), now - 600);
  const test::RunResult json = quillstone({"--json"});
  const test::RunResult dump = quillstone({"--dump"});
  ASSERT_EQ(json.status, 0) << json.err;
  const Json doc = Json::parse(json.out);
  expectSameScan(doc, readDump(dump.out));
  ASSERT_EQ(doc["sessions"].size(), 1u) << "the sub-agent transcript is no session";
  const Json& s = doc["sessions"][0];
  EXPECT_EQ(s["sessionId"], "a7da6a22-facc-4fcd-8bab-f83c87862004");
  EXPECT_EQ(s["branch"], "master");
  EXPECT_EQ(s["contextTokens"], 134276);
  // Their replies are a year old: no block, so nothing to project.
  EXPECT_TRUE(doc["usage"]["fiveHour"]["projectedLimitAt"].is_null());
  EXPECT_TRUE(doc["usage"]["fiveHour"]["resetsAt"].is_null());
}

// A child whose standard output is a pipe we read line by line; killed and
// reaped on destruction unless it has ended.
class PipedChild {
 public:
  PipedChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!extra.count(entry.substr(0, entry.find('=')))) envs.push_back(entry);
    }
    for (const auto& [k, v] : extra) envs.push_back(k + "=" + v);
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    fd_ = out[0];
  }
  ~PipedChild() {
    closeOutput();
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // The next whole line without its line feed, or none after `seconds`.
  std::optional<std::string> readLine(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (auto feed = buffer_.find('\n'); feed != std::string::npos) {
        std::string line = buffer_.substr(0, feed);
        buffer_.erase(0, feed + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fd_ < 0) return std::nullopt;
      struct pollfd p {fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void closeOutput() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // The exit status once it ended within `seconds`, else none.
  std::optional<int> waitExit(double seconds) {
    int status = 0;
    bool ended = test::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended) return std::nullopt;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

TEST_F(StatusOutput, WaybarWatchPrintsEachChangeOnceAndEndsWithItsReader) {
  writeSettings();
  const std::string path = meterSession();
  test::setMtime(path, now);
  PipedChild watch({test::quillstoneBinary(), "--waybar", "--watch"}, env());
  ASSERT_GT(watch.pid(), 0);

  std::vector<Json> lines;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  auto next = [&](double seconds) {
    auto line = watch.readLine(seconds);
    if (!line) return false;
    lines.push_back(Json::parse(*line));
    arrivals.push_back(std::chrono::steady_clock::now());
    return true;
  };
  ASSERT_TRUE(next(20)) << "no first line";
  EXPECT_EQ(lines[0]["text"], "5h 25% \xC2\xB7 1 working");
  EXPECT_EQ(lines[0]["class"], "working");
  EXPECT_EQ(lines[0]["percentage"], 25);

  // The session asks a question, under a title that needs escaping.
  test::appendFile(path, R"({"type":"ai-title","aiTitle":"Fix <b> & co"})" "\n" +
                             replyLine("msg_ask", test::nowSeconds(), 10000, 0, 0, "claude-opus-4-5-20251101", askBlock()));
  bool waiting = false;
  while (!waiting && next(20)) waiting = lines.back()["class"] == "waiting";
  ASSERT_TRUE(waiting) << "the question never showed";
  const Json& last = lines.back();
  EXPECT_EQ(last["text"].get<std::string>().rfind("5h ", 0), 0u);
  EXPECT_NE(last["text"].get<std::string>().find("1 waiting"), std::string::npos) << last.dump();
  EXPECT_NE(last["tooltip"].get<std::string>().find("Fix &lt;b&gt; &amp; co"), std::string::npos) << last.dump();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i], lines[i - 1]) << "line " << i << " repeats the one before";
    EXPECT_GE(std::chrono::duration<double>(arrivals[i] - arrivals[i - 1]).count(), 0.95) << "line " << i;
  }
  // The bar goes away: the watch ends by itself, quietly.
  watch.closeOutput();
  EXPECT_EQ(watch.waitExit(10), 0);
}

}  // namespace
}  // namespace qs
