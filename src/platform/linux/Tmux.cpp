#include "platform/linux/Tmux.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/linux/ProcInfo.h"
#include "platform/linux/Subprocess.h"

namespace qs::Tmux {

namespace {

constexpr int maxHops = 15;
constexpr double commandTimeout = 3;

std::optional<std::string> run(const Pane& pane, std::vector<std::string> args) {
  std::vector<std::string> argv = {pane.executable, "-S", pane.socket};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = Subprocess::capture(argv, commandTimeout);
  if (!result || result->status != 0) return std::nullopt;
  return result->out;
}

std::vector<std::vector<std::string>> rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    std::string f;
    while (fields >> f) row.push_back(f);
    if (!row.empty()) out.push_back(std::move(row));
  }
  return out;
}

// Prefer the very program the server runs: a tmux of another version may not
// speak its protocol.
std::string tmuxExecutable(pid_t server) {
  if (auto exe = ProcInfo::executable(server); exe && access(exe->c_str(), X_OK) == 0) return *exe;
  return "tmux";
}

}  // namespace

std::optional<pid_t> serverAncestor(pid_t pid) {
  auto current = ProcInfo::parentOf(pid);
  for (int hop = 0; hop < maxHops && current && *current > 1; ++hop) {
    auto name = ProcInfo::taskName(*current);
    if (name && name->rfind("tmux", 0) == 0) return current;
    current = ProcInfo::parentOf(*current);
  }
  return std::nullopt;
}

std::vector<std::string> listeningPathsFromTable(const std::string& table,
                                                 const std::vector<unsigned long long>& inodes) {
  std::vector<std::string> out;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // header
  constexpr unsigned long acceptConnections = 0x10000;  // __SO_ACCEPTCON
  while (std::getline(lines, line)) {
    // Num RefCount Protocol Flags Type St Inode [Path]
    std::istringstream in(line);
    std::string num, ref, proto, flags, type, state;
    unsigned long long inode = 0;
    if (!(in >> num >> ref >> proto >> flags >> type >> state >> inode)) continue;
    std::string path;
    std::getline(in, path);
    path.erase(0, path.find_first_not_of(' '));
    if (path.empty() || path[0] != '/') continue;
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (!(f & acceptConnections)) continue;
    if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
    out.push_back(path);
  }
  return out;
}

std::vector<std::string> listeningSockets(pid_t pid) {
  std::vector<unsigned long long> inodes;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char buf[128];
      ssize_t n = readlink((dir + "/" + e->d_name).c_str(), buf, sizeof buf - 1);
      if (n <= 0) continue;
      std::string target(buf, static_cast<std::size_t>(n));
      if (target.rfind("socket:[", 0) != 0 || target.back() != ']') continue;
      inodes.push_back(std::strtoull(target.c_str() + 8, nullptr, 10));
    }
    closedir(d);
  }
  if (inodes.empty()) return {};
  std::ifstream f("/proc/net/unix");
  std::stringstream table;
  table << f.rdbuf();
  return listeningPathsFromTable(table.str(), inodes);
}

std::optional<std::string> socketOfTmuxValue(const std::string& value) {
  auto session = value.rfind(',');
  if (session == std::string::npos || session == 0) return std::nullopt;
  auto pid = value.rfind(',', session - 1);
  if (pid == std::string::npos) return std::nullopt;
  std::string path = value.substr(0, pid);
  if (path.empty() || path[0] != '/') return std::nullopt;
  return path;
}

namespace {

// Options are formats too; synchronize-panes is read as the pane sees it
// (a pane option since tmux 3.2, a window option before).
constexpr const char* kPaneFormat =
    "#{pane_tty} #{pane_id} #{window_id} #{session_id} #{pane_in_mode} #{?synchronize-panes,1,0} #{window_panes}";

bool fillPane(Pane& pane, const std::vector<std::string>& row) {
  if (row.size() < 7) return false;
  pane.paneId = row[1];
  pane.windowId = row[2];
  pane.sessionId = row[3];
  // Anything but a plain "0" may be a mode: refuse rather than guess.
  pane.inMode = row[4] != "0";
  pane.synchronized = row[5] != "0" && row[6] != "1";
  return true;
}

std::optional<Pane> paneNamedByEnv(const std::string& tty, pid_t serverPid, const TerminalEnv& env) {
  if (!env.tmux || !env.tmuxPane || env.tmuxPane->size() < 2 || (*env.tmuxPane)[0] != '%') return std::nullopt;
  auto socket = socketOfTmuxValue(*env.tmux);
  if (!socket) return std::nullopt;
  Pane pane;
  pane.executable = tmuxExecutable(serverPid);
  pane.socket = *socket;
  auto out = run(pane, {"display-message", "-p", "-t", *env.tmuxPane, kPaneFormat});
  if (!out) return std::nullopt;
  auto found = rows(*out);
  // A reused pane id, or a socket of another server: the tty tells.
  if (found.size() != 1 || !fillPane(pane, found[0]) || found[0][0] != tty || found[0][1] != *env.tmuxPane)
    return std::nullopt;
  return pane;
}

}  // namespace

std::optional<Pane> paneFor(const ClaudeProcess& process) { return paneFor(process, TerminalEnv::of(process.pid)); }

std::optional<Pane> paneFor(const ClaudeProcess& process, const TerminalEnv& env) {
  if (process.pid <= 0) return std::nullopt;
  std::optional<std::string> tty = process.tty;
  if (!tty) tty = ProcInfo::controllingTty(process.pid);
  if (!tty) return std::nullopt;
  auto server = serverAncestor(process.pid);
  if (server) {
    if (auto pane = paneNamedByEnv(*tty, *server, env)) return pane;
  }
  if (!server) return std::nullopt;
  Pane pane;
  pane.executable = tmuxExecutable(*server);
  for (const auto& socket : listeningSockets(*server)) {
    pane.socket = socket;
    auto out = run(pane, {"list-panes", "-a", "-F", kPaneFormat});
    if (!out) continue;
    for (const auto& row : rows(*out)) {
      if (row.empty() || row[0] != *tty || !fillPane(pane, row)) continue;
      return pane;
    }
  }
  return std::nullopt;
}

bool sendLiteral(const Pane& pane, const std::string& text) {
  return run(pane, {"send-keys", "-t", pane.paneId, "-l", text}).has_value();
}

bool sendEscape(const Pane& pane) { return run(pane, {"send-keys", "-t", pane.paneId, "Escape"}).has_value(); }

bool select(const Pane& pane) {
  bool window = run(pane, {"select-window", "-t", pane.paneId}).has_value();
  bool selected = run(pane, {"select-pane", "-t", pane.paneId}).has_value();
  return window && selected;
}

std::optional<pid_t> clientShowing(const Pane& pane) {
  auto out = run(pane, {"list-clients", "-F", "#{client_pid} #{client_tty} #{session_id}"});
  if (!out) return std::nullopt;
  auto clients = rows(*out);
  auto pidOf = [](const std::vector<std::string>& row) -> std::optional<pid_t> {
    char* end = nullptr;
    long pid = std::strtol(row[0].c_str(), &end, 10);
    if (!end || *end || pid <= 1 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(pid);
  };
  for (const auto& row : clients) {
    if (row.size() >= 3 && row[2] == pane.sessionId) return pidOf(row);
  }
  for (const auto& row : clients) {
    if (row.size() < 2) continue;
    if (!run(pane, {"switch-client", "-c", row[1], "-t", pane.paneId})) continue;
    return pidOf(row);
  }
  return std::nullopt;
}

}  // namespace qs::Tmux
