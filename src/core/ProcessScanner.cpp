#include "core/ProcessScanner.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/Paths.h"
#include "core/Text.h"

namespace qs::ProcessScanner {

namespace {

// A whole decimal integer with an optional sign; nothing on any stray byte or overflow.
template <typename Int>
std::optional<Int> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ps prints "12.5", and "123" once a value reaches 100; exponents and
// non-finite values never come from it and are refused.
std::optional<double> parseCpu(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

bool fits(const TerminalSignature& sig, std::string_view name) {
  return sig.wholeName ? name == sig.fragment : name.find(sig.fragment) != std::string_view::npos;
}

}  // namespace

const std::vector<TerminalSignature>& terminalSignatures() {
  static const std::vector<TerminalSignature> table = {
      {"quillstone", "Hollow"},
      {"fernhollow", "Hollow"},
      {"ghostty", "Ghostty"},
      {"iterm", "iTerm"},
      {"wezterm", "WezTerm"},
      {"kitty", "kitty"},
      {"alacritty", "Alacritty"},
      {"warp", "Warp"},
      {"tmux", "tmux"},  // the server's task name is "tmux: server"
      {"zellij", "Zellij"},
      {"cursor", "Cursor"},
      {"code helper", "VS Code"},
      {"electron", "VS Code"},
      {"zed", "Zed"},
      {"hyper", "Hyper"},
      // Also names gnome-terminal- (gnome-terminal-server cut to 15 bytes),
      // xfce4-terminal, lxterminal, mate-terminal, qterminal, deepin-terminal
      // and x-terminal-emul(ator), so they need no rows of their own.
      {"terminal", "Terminal"},
      // Linux terminals, against the kernel's 15-byte task names.
      {"konsole", "Konsole"},
      {"yakuake", "Yakuake"},
      {"tilix", "Tilix"},
      {"terminator", "Terminator"},
      {"urxvt", "URxvt"},    // urxvt and the urxvtd daemon
      {"ptyxis", "Ptyxis"},  // ptyxis and ptyxis-agent, which owns the ptys
      {"xterm", "xterm", true},
      {"rxvt", "rxvt", true},
      {"foot", "foot", true},
      {"kgx", "Console", true},
      {"io.elementary.t", "Terminal", true},
      {"terminology", "Terminology", true},
      {"guake", "Guake", true},
      {"sakura", "Sakura", true},
      {"tabby", "Tabby", true},
      {"rio", "Rio", true},
      {"contour", "Contour", true},
      {"mlterm", "mlterm", true},
      {"cool-retro-term", "cool-retro-term", true},
      {"st", "st", true},
      {"screen", "screen", true},  // a multiplexer, like tmux
      {"code", "VS Code", true},   // VS Code's pty host
      {"code-insiders", "VS Code", true},
      {"codium", "VSCodium", true},
  };
  return table;
}

std::optional<PsRow> parseRow(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) break;
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    pieces.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  if (pieces.size() < 6) return std::nullopt;
  auto pid = parseInteger<std::int32_t>(pieces[0]);
  auto ppid = parseInteger<std::int32_t>(pieces[1]);
  auto uid = parseInteger<std::uint32_t>(pieces[2]);
  auto cpu = parseCpu(pieces[3]);
  if (!pid || !ppid || !uid || !cpu) return std::nullopt;
  PsRow row{*pid, *ppid, *uid, *cpu, std::string(pieces[4]), {}};
  for (std::size_t i = 5; i < pieces.size(); ++i) {
    if (i > 5) row.comm += ' ';
    row.comm += pieces[i];
  }
  return row;
}

std::int64_t etimeSeconds(std::string_view etime) {
  std::int64_t days = 0;
  std::string_view clock = etime;
  if (auto dash = etime.find('-'); dash != std::string_view::npos) {
    days = parseInteger<std::int64_t>(etime.substr(0, dash)).value_or(0);
    clock = etime.substr(dash + 1);
  }
  std::vector<std::int64_t> numbers;
  std::size_t pos = 0;
  while (pos <= clock.size()) {
    std::size_t end = clock.find(':', pos);
    if (end == std::string_view::npos) end = clock.size();
    auto piece = clock.substr(pos, end - pos);
    if (!piece.empty())
      if (auto n = parseInteger<std::int64_t>(piece)) numbers.push_back(*n);
    pos = end + 1;
  }
  static constexpr std::int64_t kUnits[3][3] = {{1, 0, 0}, {60, 1, 0}, {3600, 60, 1}};
  if (numbers.empty() || numbers.size() > 3) numbers.clear();
  // Absurd inputs would overflow; they count as unparseable rather than wrapping.
  std::int64_t total = 0;
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &total)) return 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::int64_t part = 0;
    if (__builtin_mul_overflow(numbers[i], kUnits[numbers.size() - 1][i], &part) ||
        __builtin_add_overflow(total, part, &total))
      return 0;
  }
  return total;
}

std::string prettyElapsed(std::string_view etime) {
  std::int64_t s = etimeSeconds(etime);
  if (s >= 86400) return std::to_string(s / 86400) + "d" + std::to_string(s % 86400 / 3600) + "h";
  if (s >= 3600) return std::to_string(s / 3600) + "h" + std::to_string(s % 3600 / 60) + "m";
  return std::to_string(s / 60) + "m";
}

std::unordered_map<std::int32_t, PsRow> tableByPid(const std::vector<PsRow>& rows) {
  std::unordered_map<std::int32_t, PsRow> table;
  table.reserve(rows.size());
  for (const auto& row : rows) table.insert_or_assign(row.pid, row);
  return table;
}

std::optional<std::pair<std::string, std::int32_t>> terminalAncestor(
    std::int32_t pid, const std::unordered_map<std::int32_t, PsRow>& table, int maxHops) {
  auto self = table.find(pid);
  std::int32_t current = self == table.end() ? 0 : self->second.ppid;
  const auto& signatures = terminalSignatures();
  for (int hop = 0; hop < maxHops; ++hop) {
    if (current < 2) return std::nullopt;
    auto it = table.find(current);
    if (it == table.end()) return std::nullopt;
    std::string name = Text::lowercased(Paths::lastPathComponent(it->second.comm));
    for (const auto& sig : signatures)
      if (fits(sig, name)) return std::make_pair(sig.name, current);
    current = it->second.ppid;
  }
  return std::nullopt;
}

bool isClaudeExecutable(std::string_view comm) {
  if (comm.find(".app/") != std::string_view::npos) return false;
  return Paths::lastPathComponent(std::string(comm)) == "claude";
}

std::vector<ClaudeProcess> buildProcesses(const std::vector<PsRow>& rows, std::uint32_t uid,
                                          const DetailLookup& cwdOf, const DetailLookup& ttyOf) {
  std::vector<ClaudeProcess> result;
  std::optional<std::unordered_map<std::int32_t, PsRow>> table;  // built once a row is kept
  for (const auto& row : rows) {
    if (row.uid != uid || !isClaudeExecutable(row.comm)) continue;
    if (!table) table = tableByPid(rows);
    ClaudeProcess p;
    p.pid = row.pid;
    p.cpuPercent = row.cpu;
    p.elapsed = prettyElapsed(row.etime);
    p.elapsedSeconds = etimeSeconds(row.etime);
    if (cwdOf) p.cwd = cwdOf(row.pid);
    if (auto terminal = terminalAncestor(row.pid, *table, 15)) {
      p.terminalName = terminal->first;
      p.terminalPid = terminal->second;
    }
    if (ttyOf) p.tty = ttyOf(row.pid);
    result.push_back(std::move(p));
  }
  return result;
}

namespace {

// Elapsed times are whole seconds, so a start reads up to a second late; a
// little more covers the time between listing the processes and the files.
constexpr double kStartSlack = 2;

}  // namespace

MatchResult match(const std::vector<ClaudeProcess>& processes,
                  const std::vector<SessionInfo>& sessions, Instant now,
                  const std::vector<SessionRecord>& records) {
  MatchResult result;
  std::unordered_map<std::int32_t, std::size_t> indexOfPid;
  for (std::size_t i = 0; i < processes.size(); ++i) indexOfPid.emplace(processes[i].pid, i);

  // A recorded process belongs to its recorded session and to no other, even
  // while that session's transcript is not listed yet (a fresh start, a /clear).
  std::unordered_map<std::string, std::size_t> byTranscript, bySessionId;  // to indices into `processes`
  std::unordered_set<std::int32_t> recorded;
  for (const auto& record : records) {
    auto it = indexOfPid.find(record.pid);
    if (it == indexOfPid.end()) continue;
    recorded.insert(record.pid);
    if (!record.transcriptPath.empty()) byTranscript.emplace(record.transcriptPath, it->second);
    if (!record.sessionId.empty()) bySessionId.emplace(record.sessionId, it->second);
  }
  // Two live processes recorded for one session (a resumed session open
  // twice): either may be the one showing its question.
  std::unordered_map<std::string, std::unordered_set<std::int32_t>> pidsOfTranscript, pidsOfSessionId;
  for (const auto& record : records) {
    if (!indexOfPid.contains(record.pid)) continue;
    if (!record.transcriptPath.empty()) pidsOfTranscript[record.transcriptPath].insert(record.pid);
    if (!record.sessionId.empty()) pidsOfSessionId[record.sessionId].insert(record.pid);
  }
  auto shared = [](const auto& pidsOf, const std::string& key) {
    auto it = pidsOf.find(key);
    return it != pidsOf.end() && it->second.size() > 1;
  };
  std::unordered_set<std::int32_t> taken;
  std::unordered_set<std::string> linked;  // session ids given a process by a record
  if (!recorded.empty()) {
    for (const auto& session : sessions) {
      std::optional<std::size_t> index;
      if (auto byPath = byTranscript.find(session.id); byPath != byTranscript.end()) index = byPath->second;
      else if (auto byId = bySessionId.find(session.sessionId); byId != bySessionId.end()) index = byId->second;
      if (!index) continue;
      const ClaudeProcess& process = processes[*index];
      if (!taken.insert(process.pid).second) continue;
      result.bySessionId.insert_or_assign(session.id, process);
      linked.insert(session.id);
      if (shared(pidsOfTranscript, session.id) || shared(pidsOfSessionId, session.sessionId))
        result.guessed.insert(session.id);
    }
  }

  // Indices into `processes`, per directory, not yet taken, in input order.
  std::unordered_map<std::string, std::vector<std::size_t>> byDirectory;
  for (std::size_t i = 0; i < processes.size(); ++i)
    if (processes[i].cwd && !recorded.contains(processes[i].pid)) byDirectory[*processes[i].cwd].push_back(i);
  // How many processes each directory offered before any was taken.
  std::unordered_map<std::string, std::size_t> offered;
  for (const auto& [directory, list] : byDirectory) offered.emplace(directory, list.size());

  for (const auto& session : sessions) {
    if (byDirectory.empty()) break;
    if (!session.cwd || linked.contains(session.id)) continue;
    auto it = byDirectory.find(*session.cwd);
    if (it == byDirectory.end() || it->second.empty()) continue;
    auto& candidates = it->second;
    auto startOf = [&](std::size_t k) { return now - static_cast<double>(processes[candidates[k]].elapsedSeconds); };
    // A process started after the transcript's last write did not write it: a
    // new `claude` in the folder writes nothing until its first prompt, while
    // the question in the transcript belonged to a process that has ended.
    std::optional<std::size_t> best;
    double bestDistance = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (startOf(k) > session.lastActivityAt + kStartSlack) continue;
      const double d = std::fabs(startOf(k) - session.startedAt);
      if (!best || d < bestDistance) {
        best = k;
        bestDistance = d;
      }
    }
    if (!best) continue;
    const ClaudeProcess& process = processes[candidates[*best]];
    result.bySessionId.insert_or_assign(session.id, process);
    taken.insert(process.pid);
    // The last of several is no surer than the first: an earlier guess may have taken its own.
    if (offered.at(it->first) > 1) result.guessed.insert(session.id);
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(*best));
  }

  for (const auto& process : processes)
    if (process.cwd && !taken.contains(process.pid)) result.orphans.push_back(process);
  return result;
}

void attach(const MatchResult& match, std::vector<SessionInfo>& sessions) {
  for (auto& session : sessions) {
    auto it = match.bySessionId.find(session.id);
    if (it != match.bySessionId.end()) session.process = it->second;
    else session.process.reset();
    session.processExact = !match.guessed.contains(session.id);
  }
}

}  // namespace qs::ProcessScanner
