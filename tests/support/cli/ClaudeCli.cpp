#include "support/cli/ClaudeCli.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace qs::test {

namespace fs = std::filesystem;

namespace {

// The key the stand-in API takes; Claude Code remembers an approved key by its last 20 characters.
const std::string kApiKey = "sk-ant-api03-quillstone-test-0000000000000000000000000000000000";

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::optional<std::string> claudeCli() {
  if (const char* chosen = std::getenv("QUILLSTONE_TEST_CLAUDE"); chosen && *chosen) {
    if (exists(chosen)) return std::string(chosen);
    return std::nullopt;
  }
  const std::string pinned = std::string(QUILLSTONE_SOURCE_DIR) + "/.test-cli/node_modules/.bin/claude";
  if (exists(pinned)) return pinned;
  return std::nullopt;
}

CliSandbox::CliSandbox(const std::string& apiBaseUrl, std::vector<std::string> projects)
    : apiBaseUrl_(apiBaseUrl), projects_(std::move(projects)) {
  home_ = root_ / "home";
  config_ = root_ / "config";
  runtime_ = root_ / "run";
  fs::create_directories(home_ + "/.claude");
  fs::create_directories(config_);
  fs::create_directories(runtime_);
  chmod(runtime_.c_str(), 0700);
  // Claude Code keeps a folder of its own under TMPDIR: inside the home, it goes with it.
  fs::create_directories(root_ / "tmp");
  std::string trusted;
  for (const auto& name : projects_) {
    fs::create_directories(project(name));
    if (!trusted.empty()) trusted += ",";
    trusted += jsonString(project(name)) + R"(:{"hasTrustDialogAccepted":true,"hasCompletedProjectOnboarding":true})";
  }
  writeFile(home_ + "/.claude.json", R"({"hasCompletedOnboarding":true,"customApiKeyResponses":{"approved":[)" +
                                         jsonString(kApiKey.substr(kApiKey.size() - 20)) +
                                         R"(],"rejected":[]},"projects":{)" + trusted + "}}\n");
  writeFile(root_ / "tmux.conf", "set -g remain-on-exit on\nset -g history-limit 5000\n");
}

CliSandbox::~CliSandbox() {
  if (windows_ == 0) return;
  // The sessions must be gone before their home is: a claude still ending
  // would write into it again.
  auto panes = run({"env", "-u", "TMUX", "tmux", "-S", tmuxSocket(), "list-panes", "-a", "-F", "#{pane_pid}"});
  std::vector<pid_t> pids;
  for (std::size_t at = 0; at < panes.out.size();) {
    const std::size_t end = panes.out.find('\n', at);
    const pid_t pid = std::atoi(panes.out.substr(at, end - at).c_str());
    if (pid > 0) pids.push_back(pid);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  run({"env", "-u", "TMUX", "tmux", "-S", tmuxSocket(), "kill-server"});
  for (pid_t pid : pids) kill(pid, SIGTERM);
  waitFor([&] { return std::all_of(pids.begin(), pids.end(), [](pid_t p) { return kill(p, 0) != 0; }); }, 5);
  for (pid_t pid : pids) kill(pid, SIGKILL);
  waitFor([&] { return std::all_of(pids.begin(), pids.end(), [](pid_t p) { return kill(p, 0) != 0; }); }, 2);
}

std::map<std::string, std::string> CliSandbox::environment() const {
  return {{"HOME", home_}, {"XDG_CONFIG_HOME", config_}, {"XDG_RUNTIME_DIR", runtime_}};
}

RunResult CliSandbox::installHooks() const { return run({hookBinary(), "install"}, "", environment()); }

std::vector<std::string> CliSandbox::command(const std::string& prompt, const std::string& mode) const {
  auto cli = claudeCli();
  if (!cli) return {};
  return {"env", "-i", "HOME=" + home_, "PATH=/usr/local/bin:/usr/bin:/bin",
                                      "TERM=xterm-256color", "LANG=C.UTF-8", "XDG_CONFIG_HOME=" + config_,
                                      "XDG_RUNTIME_DIR=" + runtime_, "TMPDIR=" + root_ / "tmp",
                                      "ANTHROPIC_BASE_URL=" + apiBaseUrl_,
                                      "ANTHROPIC_API_KEY=" + kApiKey, "DISABLE_AUTOUPDATER=1",
                                      "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1", *cli, "--permission-mode", mode,
                                      prompt};
}

std::string CliSandbox::start(const std::string& prompt, const std::string& name, const std::string& mode) {
  const std::vector<std::string> command = this->command(prompt, mode);
  if (command.empty()) return {};
  std::vector<std::string> argv = {"env", "-u", "TMUX", "tmux", "-S", tmuxSocket(), "-f", root_ / "tmux.conf"};
  if (windows_ == 0)
    argv.insert(argv.end(), {"new-session", "-d", "-s", "qs", "-x", "160", "-y", "50", "-P", "-F", "#{pane_id}", "-c",
                             project(name), "--"});
  else
    argv.insert(argv.end(), {"new-window", "-d", "-t", "qs:", "-P", "-F", "#{pane_id}", "-c", project(name), "--"});
  argv.insert(argv.end(), command.begin(), command.end());
  RunResult r = run(argv);
  if (r.status != 0) return {};
  ++windows_;
  std::string target = r.out;
  target.erase(std::remove(target.begin(), target.end(), '\n'), target.end());
  return target;
}

std::string CliSandbox::screen(const std::string& target) const {
  return run({"env", "-u", "TMUX", "tmux", "-S", tmuxSocket(), "capture-pane", "-p", "-t", target}).out;
}

void CliSandbox::keys(const std::string& target, const std::string& keys) const {
  run({"env", "-u", "TMUX", "tmux", "-S", tmuxSocket(), "send-keys", "-t", target, keys});
}

int CliSandbox::claudePid(const std::string& target) const {
  auto r = run({"env", "-u", "TMUX", "tmux", "-S", tmuxSocket(), "display-message", "-p", "-t", target,
                "#{pane_dead} #{pane_pid}"});
  if (r.status != 0 || r.out.rfind("0 ", 0) != 0) return 0;
  return std::atoi(r.out.c_str() + 2);
}

std::vector<std::string> CliSandbox::transcripts() const {
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home_ + "/.claude/projects", ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->path().extension() == ".jsonl" && it->path().string().find("/subagents/") == std::string::npos)
      found.emplace_back(it->last_write_time(), it->path().string());
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [time, path] : found) out.push_back(path);
  return out;
}

}  // namespace qs::test
