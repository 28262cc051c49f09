#include "core/SessionScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include "core/Paths.h"
#include "core/Text.h"
#include "core/TranscriptParser.h"

namespace qs {

namespace {

constexpr double kWorkingSeconds = 90;
constexpr double kRecentSeconds = 1800;
constexpr std::size_t kTitleCharacters = 48;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Directory = std::unique_ptr<DIR, DirCloser>;

Instant instantOf(const statx_timestamp& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9; }

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::vector<SessionScanner::Candidate> SessionScanner::listCandidates(const std::string& claudeRoot,
                                                                      Instant horizon) {
  std::vector<Candidate> candidates;
  const std::string root = withoutTrailingSlashes(claudeRoot);
  if (root.empty()) return candidates;
  // Directories are opened relative to their parent's descriptor and files
  // looked up relative to theirs: the scan is mostly system calls, and this
  // spares the kernel a full path walk for each of them.
  const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return candidates;
  Directory rootDir(fdopendir(rootFd));
  if (!rootDir) {
    close(rootFd);
    return candidates;
  }
  const std::string base = root == "/" ? "" : root;
  constexpr unsigned kMask = STATX_TYPE | STATX_MTIME | STATX_SIZE | STATX_BTIME;
  while (dirent* project = readdir(rootDir.get())) {
    if (project->d_name[0] == '.') continue;
    // A plain file is no project; skip it without trying to open it.
    if (project->d_type != DT_DIR && project->d_type != DT_LNK && project->d_type != DT_UNKNOWN) continue;
    const int projectFd = openat(rootFd, project->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (projectFd < 0) continue;
    Directory dir(fdopendir(projectFd));
    if (!dir) {
      close(projectFd);
      continue;
    }
    std::string projectPath;
    while (dirent* entry = readdir(dir.get())) {
      std::string_view name(entry->d_name);
      if (name.starts_with(".")) continue;
      if (!name.ends_with(".jsonl") || name.starts_with("agent-")) continue;
      struct statx st;
      if (statx(projectFd, entry->d_name, AT_STATX_SYNC_AS_STAT, kMask, &st) != 0) continue;
      if (!(st.stx_mask & STATX_MTIME)) continue;
      // Only plain files (or links to them): a FIFO or directory is no transcript.
      if ((st.stx_mask & STATX_TYPE) && !S_ISREG(st.stx_mode)) continue;
      const Instant mtime = instantOf(st.stx_mtime);
      if (!(mtime > horizon)) continue;
      if (projectPath.empty()) projectPath = base + "/" + project->d_name;
      Candidate c;
      c.path = projectPath + "/" + entry->d_name;
      c.size = (st.stx_mask & STATX_SIZE) ? st.stx_size : 0;
      c.mtime = mtime;
      c.created = (st.stx_mask & STATX_BTIME) ? instantOf(st.stx_btime) : mtime;
      candidates.push_back(std::move(c));
    }
  }
  return candidates;
}

std::vector<SessionInfo> SessionScanner::scan(const Settings& settings, Instant now) {
  const Instant horizon = now - settings.showIdleHours * 3600;
  std::vector<Candidate> candidates = listCandidates(settings.claudeRoot, horizon);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  // Chosen before parsing: a kept file that yields nothing leaves a gap.
  const auto limit = static_cast<std::size_t>(std::max<long long>(settings.maxSessions, 0));
  if (candidates.size() > limit) candidates.resize(limit);

  std::vector<SessionInfo> sessions;
  std::set<std::string> seen;
  for (const Candidate& c : candidates) {
    seen.insert(c.path);
    const ParsedTail* tail = nullptr;
    auto hit = cache_.find(c.path);
    if (hit != cache_.end() && hit->second.size == c.size && hit->second.mtime == c.mtime) {
      tail = &hit->second.tail;
    } else {
      auto parsed = TranscriptParser::parseTail(c.path);
      if (!parsed) continue;
      auto& entry = cache_[c.path];
      entry = CacheEntry{c.size, c.mtime, std::move(*parsed)};
      tail = &entry.tail;
    }
    sessions.push_back(make(c.path, c.mtime, c.created, *tail, now));
  }
  std::erase_if(cache_, [&](const auto& item) { return !seen.count(item.first); });
  return sessions;
}

SessionInfo SessionScanner::make(const std::string& key, Instant mtime, Instant created, const ParsedTail& tail,
                                 Instant now) {
  const double age = now - mtime;
  const bool askPending = tail.ask && !tail.askAnswered;
  const bool planPending = tail.plan && !tail.planAnswered;
  // A stop marker counts when nothing was written by user or agent after it.
  const bool stopped = tail.lastStopAt && (!tail.lastActivityEntryAt || *tail.lastStopAt >= *tail.lastActivityEntryAt);

  SessionStatus status;
  if ((askPending || planPending) && age < kRecentSeconds) status = SessionStatus::waiting;
  else if (stopped && age < kRecentSeconds) status = SessionStatus::done;
  else if (age < kWorkingSeconds) status = SessionStatus::working;
  else if (age < kRecentSeconds) status = SessionStatus::done;
  else status = SessionStatus::idle;

  SessionInfo info;
  info.id = key;
  info.sessionId = tail.sessionId ? *tail.sessionId : Paths::lastPathComponent(key);
  info.projectName = tail.cwd ? Paths::lastPathComponent(*tail.cwd) : projectName(key);
  info.cwd = tail.cwd;
  if (tail.title) info.title = *tail.title;
  else if (tail.lastPrompt) info.title = Text::prefixCharacters(*tail.lastPrompt, kTitleCharacters);
  else info.title = info.projectName;
  info.lastPrompt = tail.lastPrompt;
  info.status = status;
  switch (status) {
    case SessionStatus::waiting:
      info.activity = askPending ? "Asks: " + tail.ask->question : std::string("Plan ready for review");
      break;
    case SessionStatus::working:
      if (!tail.events.empty()) info.activity = TranscriptParser::activityLine(tail.events.back());
      break;
    case SessionStatus::done: info.activity = "Done \xE2\x80\x94 click to jump"; break;
    case SessionStatus::idle: break;
  }
  info.modelBadge = modelBadge(tail.model);
  // Claude Code writes an empty branch outside a git work tree.
  if (tail.gitBranch && !tail.gitBranch->empty()) info.branch = tail.gitBranch;
  info.contextTokens = tail.contextTokens;
  info.startedAt = created;
  info.lastActivityAt = mtime;
  info.events = tail.events;
  if (status == SessionStatus::waiting && askPending) info.ask = tail.ask;
  info.todo = tail.todo;
  if (status == SessionStatus::waiting && planPending) info.plan = tail.plan;
  return info;
}

std::string SessionScanner::modelBadge(const std::optional<std::string>& model) {
  if (!model) return "Claude";
  const std::string id = Text::lowercased(*model);
  if (Text::contains(id, "fable") || Text::contains(id, "mythos")) return "Fable";
  if (Text::contains(id, "opus")) return "Opus";
  if (Text::contains(id, "sonnet")) return "Sonnet";
  if (Text::contains(id, "haiku")) return "Haiku";
  return "Claude";
}

std::string SessionScanner::projectName(const std::string& path) {
  const std::string file = withoutTrailingSlashes(path);
  const auto slash = file.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : file.substr(0, slash);
  const std::string dir = Paths::lastPathComponent(parent.empty() ? std::string("/") : parent);
  std::string last;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    std::size_t dash = dir.find('-', pos);
    if (dash == std::string::npos) dash = dir.size();
    if (dash > pos) last = dir.substr(pos, dash - pos);
    pos = dash + 1;
  }
  return last.empty() ? dir : last;
}

}  // namespace qs
