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

namespace {

constexpr unsigned kStatMask = STATX_TYPE | STATX_MTIME | STATX_SIZE | STATX_BTIME;

// Size and times of one transcript; false when it is gone, unreadable or no plain file.
bool lookUp(int dirFd, const char* name, SessionScanner::Candidate& c) {
  struct statx st;
  if (statx(dirFd, name, AT_STATX_SYNC_AS_STAT, kStatMask, &st) != 0) return false;
  if (!(st.stx_mask & STATX_MTIME)) return false;
  // Only plain files (or links to them): a FIFO or directory is no transcript.
  if ((st.stx_mask & STATX_TYPE) && !S_ISREG(st.stx_mode)) return false;
  c.mtime = instantOf(st.stx_mtime);
  c.size = (st.stx_mask & STATX_SIZE) ? st.stx_size : 0;
  c.created = (st.stx_mask & STATX_BTIME) ? instantOf(st.stx_btime) : c.mtime;
  return true;
}

// A plain file is no project; such entries are skipped without being opened.
bool mayBeProject(const dirent* entry) {
  if (entry->d_name[0] == '.') return false;
  return entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
}

}  // namespace

bool SessionScanner::isTranscriptName(std::string_view name) {
  return !name.starts_with(".") && name.ends_with(".jsonl") && !name.starts_with("agent-");
}

std::vector<SessionScanner::Candidate> SessionScanner::listCandidates(const std::string& claudeRoot,
                                                                      Instant horizon) {
  SessionScanner lister;
  lister.listEverything(withoutTrailingSlashes(claudeRoot));
  std::vector<Candidate> candidates;
  for (const auto& dir : lister.directories_)
    for (const auto& file : dir.files)
      if (file.candidate.mtime > horizon) candidates.push_back(file.candidate);
  return candidates;
}

// Files are looked up relative to their directory's descriptor: the listing is
// mostly system calls, and this spares the kernel a full path walk for each.
// Takes the descriptor over.
bool SessionScanner::listProject(int projectFd, ListedDirectory& dir) {
  dir.files.clear();
  Directory handle(fdopendir(projectFd));
  if (!handle) {
    close(projectFd);
    return false;
  }
  while (dirent* entry = readdir(handle.get())) {
    if (!isTranscriptName(entry->d_name)) continue;
    ListedFile file;
    if (!lookUp(projectFd, entry->d_name, file.candidate)) continue;
    file.name = entry->d_name;
    file.candidate.path = dir.path + "/" + file.name;
    dir.files.push_back(std::move(file));
  }
  return true;
}

void SessionScanner::listEverything(const std::string& root) {
  listed_ = true;
  listedRoot_ = root;
  directories_.clear();
  relistRoot({});
}

// Reads the root again; projects named in `relisted`, and new ones, are listed
// afresh, the others keep their files.
void SessionScanner::relistRoot(const std::set<std::string>& relisted) {
  std::vector<ListedDirectory> previous = std::move(directories_);
  directories_.clear();
  if (listedRoot_.empty()) {
    rebuildOrder();
    return;
  }
  std::map<std::string_view, ListedDirectory*> byName;
  for (auto& dir : previous)
    if (!relisted.count(dir.path)) byName.emplace(dir.name, &dir);
  const int rootFd = open(listedRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Directory rootDir(rootFd >= 0 ? fdopendir(rootFd) : nullptr);
  if (!rootDir) {
    if (rootFd >= 0) close(rootFd);
    rebuildOrder();
    return;
  }
  const std::string base = listedRoot_ == "/" ? "" : listedRoot_;
  while (dirent* project = readdir(rootDir.get())) {
    if (!mayBeProject(project)) continue;
    auto kept = byName.find(project->d_name);
    if (kept != byName.end()) {
      directories_.push_back(std::move(*kept->second));
      continue;
    }
    const int projectFd = openat(rootFd, project->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (projectFd < 0) continue;
    ListedDirectory dir;
    dir.name = project->d_name;
    dir.path = base + "/" + dir.name;
    if (listProject(projectFd, dir)) directories_.push_back(std::move(dir));
  }
  rebuildOrder();
}

void SessionScanner::applyChanges(const Changes& changes) {
  if (changes.directories.count(listedRoot_)) {
    relistRoot(changes.directories);
  } else {
    bool rootStale = false;
    for (const std::string& path : changes.directories) {
      auto dir = std::find_if(directories_.begin(), directories_.end(),
                              [&](const ListedDirectory& d) { return d.path == path; });
      if (dir == directories_.end()) {
        rootStale = true;  // a project the last listing did not have
        continue;
      }
      const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || !listProject(fd, *dir)) rootStale = true;  // gone: the root says where
    }
    if (rootStale) relistRoot(changes.directories);
  }
  for (const std::string& path : changes.files) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string parent = path.substr(0, slash);
    if (changes.directories.count(parent) || changes.directories.count(listedRoot_)) continue;  // listed above
    auto dir = std::find_if(directories_.begin(), directories_.end(),
                            [&](const ListedDirectory& d) { return d.path == parent; });
    if (dir == directories_.end()) continue;  // not a project directory of this root
    const std::string name = path.substr(slash + 1);
    auto file = std::find_if(dir->files.begin(), dir->files.end(),
                             [&](const ListedFile& f) { return f.name == name; });
    if (file == dir->files.end()) {
      // A file the listing did not have takes its place in the directory's order.
      const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) listProject(fd, *dir);
      continue;
    }
    if (!lookUp(AT_FDCWD, path.c_str(), file->candidate)) dir->files.erase(file);
  }
  rebuildOrder();
}

void SessionScanner::rebuildOrder() {
  order_.clear();
  for (const auto& dir : directories_)
    for (const auto& file : dir.files) order_.push_back(&file.candidate);
  std::stable_sort(order_.begin(), order_.end(),
                   [](const Candidate* a, const Candidate* b) { return a->mtime > b->mtime; });
}

std::vector<SessionInfo> SessionScanner::scan(const Settings& settings, Instant now) {
  return scan(settings, now, Changes{});
}

std::vector<SessionInfo> SessionScanner::scan(const Settings& settings, Instant now, const Changes& changes) {
  const std::string root = withoutTrailingSlashes(settings.claudeRoot);
  if (!listed_ || root != listedRoot_ || changes.everything) listEverything(root);
  else if (!changes.empty()) applyChanges(changes);

  const Instant horizon = now - settings.showIdleHours * 3600;
  // Chosen before parsing: a kept file that yields nothing leaves a gap.
  const auto limit = static_cast<std::size_t>(std::max<long long>(settings.maxSessions, 0));
  std::vector<SessionInfo> sessions;
  std::size_t chosen = 0, cached = 0;
  for (const Candidate* c : order_) {
    // Newest first, so the files changed after the horizon come first.
    if (chosen == limit || !(c->mtime > horizon)) break;
    ++chosen;
    const ParsedTail* tail = nullptr;
    auto hit = cache_.find(c->path);
    if (hit != cache_.end() && hit->second.size == c->size && hit->second.mtime == c->mtime) {
      tail = &hit->second.tail;
    } else {
      auto parsed = TranscriptParser::parseTail(c->path);
      if (!parsed) {
        if (hit != cache_.end()) ++cached;  // kept, and read again next time
        continue;
      }
      auto& entry = cache_[c->path];
      entry = CacheEntry{c->size, c->mtime, std::move(*parsed)};
      tail = &entry.tail;
    }
    ++cached;
    sessions.push_back(make(c->path, c->mtime, c->created, *tail, now));
  }
  // Entries of files no longer chosen go; with the same choice as before there are none.
  if (cache_.size() != cached) {
    std::set<std::string_view> kept;
    for (std::size_t i = 0; i < chosen; ++i) kept.insert(order_[i]->path);
    std::erase_if(cache_, [&](const auto& item) { return !kept.count(item.first); });
  }
  return sessions;
}

SessionInfo SessionScanner::make(const std::string& key, Instant mtime, Instant created, const ParsedTail& tail,
                                 Instant now) {
  const double age = now - mtime;
  const bool askPending = tail.ask && !tail.askAnswered;
  const bool planPending = tail.plan && !tail.planAnswered;
  // A stop marker counts when nothing was written by user or agent after it.
  const bool stopped = tail.lastStopAt && (!tail.lastActivityEntryAt || *tail.lastStopAt >= *tail.lastActivityEntryAt);
  // An API error as the last reply ends the turn as surely as a stop marker.
  const bool failed = tail.apiError.has_value() && !askPending && !planPending;

  SessionStatus status;
  if ((askPending || planPending) && age < kRecentSeconds) status = SessionStatus::waiting;
  else if ((stopped || failed) && age < kRecentSeconds) status = SessionStatus::done;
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
  if (failed) {
    info.errorText = tail.apiError;
    info.activity = tail.apiError;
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
  info.toolCalls = tail.toolCalls;
  info.permissionMode = tail.permissionMode;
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
