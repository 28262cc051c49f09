#include "app/TranscriptWatch.h"

#include <QSocketNotifier>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qs {

namespace {

// As deep as the usage calculator walks.
constexpr int kMaxDepth = 64;
constexpr qint64 kEverythingEveryMs = 60000;
constexpr qint64 kRetryEveryMs = 30000;

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A directory that went away between its event and the watch is no gap.
bool vanished() { return errno == ENOENT || errno == ENOTDIR; }

}  // namespace

TranscriptWatch::TranscriptWatch(const std::string& claudeRoot, const std::string& inboxDirectory, QObject* parent)
    : QObject(parent),
      root_(withoutTrailingSlashes(claudeRoot)),
      inbox_(withoutTrailingSlashes(inboxDirectory)),
      inboxParent_(parentOf(inbox_)) {
  if (watch_.valid()) {
    notifier_ = new QSocketNotifier(watch_.fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TranscriptWatch::onReadable);
  }
}

TranscriptWatch::~TranscriptWatch() = default;

void TranscriptWatch::establishIfDue() {
  if (complete_) return;
  // The root that was missing at the last attempt is worth a try as soon as it is there.
  if (rootMissing_ || !sinceAttempt_.isValid() || sinceAttempt_.elapsed() >= kRetryEveryMs) establish();
}

bool TranscriptWatch::establish() {
  sinceAttempt_.start();
  struct stat st;
  rootMissing_ = stat(root_.c_str(), &st) != 0;
  const bool whole = watch_.valid() && !root_.empty() && watchTree(root_, 0);
  if (watch_.valid() && !inbox_.empty() && !inboxWatched_) watchInbox();
  if (whole && !complete_) needEverything_ = true;  // what happened while it was not whole
  if (!whole) treeChanged_ = treeBeyondWrites_ = true;
  complete_ = whole;
  return whole;
}

bool TranscriptWatch::watchInbox() {
  inboxWatched_ = watch_.add(inbox_);
  // The program never creates the inbox: watch for it to appear.
  if (!inboxWatched_) watch_.add(inboxParent_);
  return inboxWatched_;
}

// Watches `directory` before reading it, so an entry made after the reading
// still leaves an event. The calculator walks only real directories; the
// scanner also follows a project that is a link, which is watched but not
// walked.
bool TranscriptWatch::watchTree(const std::string& directory, int depth) {
  if (!watch_.add(directory)) return depth > 0 && vanished();
  // The root may be a link; below it the calculator follows none.
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth ? O_NOFOLLOW : 0));
  if (fd < 0) return depth > 0 && vanished();
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  bool whole = true;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    const bool project = depth == 0 && type == DT_LNK;
    if (type != DT_DIR && !project) continue;
    if (depth + 1 > kMaxDepth) continue;
    const std::string child = directory + "/" + entry->d_name;
    if (project) {
      if (!watch_.add(child) && !vanished()) whole = false;
      continue;
    }
    if (!watchTree(child, depth + 1)) whole = false;
  }
  closedir(dir);
  return whole;
}

int TranscriptWatch::depthOf(const std::string& directory) const {
  if (directory == root_) return 0;
  if (directory.size() <= root_.size() + 1 || directory.compare(0, root_.size(), root_) != 0 ||
      directory[root_.size()] != '/')
    return -1;
  int depth = 1;
  for (std::size_t i = root_.size() + 1; i < directory.size(); ++i) depth += directory[i] == '/';
  return depth;
}

void TranscriptWatch::onReadable() {
  FileWatch::Batch batch = watch_.read();
  bool sessions = false;
  if (batch.overflowed) {
    needEverything_ = true;
    treeChanged_ = treeBeyondWrites_ = true;
    inboxChanged_ = true;
    sessions = true;
  }
  for (const std::string& lost : batch.lost) {
    if (lost == inbox_) {
      inboxWatched_ = false;
      watchInbox();
      inboxChanged_ = true;
      sessions = true;
      continue;
    }
    const int depth = depthOf(lost);
    if (depth < 0) continue;  // the inbox's parent, or nothing of ours
    // What happened there before the loss is unknown: list everything, and
    // watch the directory again if it is still there.
    needEverything_ = true;
    treeChanged_ = treeBeyondWrites_ = true;
    sessions = true;
    struct stat st;
    const bool there = stat(lost.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (there ? !watchTree(lost, depth) : depth == 0) complete_ = false;
  }
  for (const FileWatch::Event& e : batch.events) {
    if (e.directory == inbox_) {
      inboxChanged_ = true;
      sessions = true;
      continue;
    }
    if (e.directory == inboxParent_ && !inboxWatched_ && inbox_ == e.directory + "/" + e.name && watchInbox()) {
      inboxChanged_ = true;
      sessions = true;
    }
    if (e.name.empty() || e.name[0] == '.') continue;  // neither scanner nor calculator reads these
    const int depth = depthOf(e.directory);
    if (depth < 0) continue;
    const std::string path = e.directory + "/" + e.name;
    treeChanged_ = true;
    if (!e.entriesChanged && !e.isDirectory && e.name.ends_with(".jsonl")) treeWritten_.insert(path);
    else treeBeyondWrites_ = true;
    // A directory that came is watched (with what it already holds); its
    // earlier contents are caught by the listing that follows.
    if (e.entriesChanged && depth + 1 <= kMaxDepth && (e.isDirectory || depth == 0)) {
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!watchTree(path, depth + 1)) complete_ = false;
      } else if (depth == 0 && S_ISLNK(st.st_mode)) {
        if (!watch_.add(path) && !vanished()) complete_ = false;  // a linked project: watched, not walked
      }
    }
    if (depth == 0) {
      pending_.directories.insert(root_);
      if (e.entriesChanged) pending_.directories.insert(path);
      sessions = true;
    } else if (depth == 1 && !e.isDirectory && SessionScanner::isTranscriptName(e.name)) {
      if (e.entriesChanged) pending_.directories.insert(e.directory);
      else pending_.files.insert(path);
      sessions = true;
    }
  }
  if (sessions) emit changed();
}

SessionScanner::Changes TranscriptWatch::takeSessionChanges() {
  inboxChanged_ = false;
  const bool due = !sinceEverything_.isValid() || sinceEverything_.elapsed() >= kEverythingEveryMs;
  if (!complete_ || needEverything_ || due) {
    if (complete_) needEverything_ = false;
    pending_ = SessionScanner::Changes::none();
    sinceEverything_.start();
    return SessionScanner::Changes{};
  }
  SessionScanner::Changes changes = std::move(pending_);
  pending_ = SessionScanner::Changes::none();
  return changes;
}

TranscriptWatch::TreeState TranscriptWatch::takeTreeState() {
  TreeState state{complete_, treeChanged_ || !complete_, complete_ && !treeBeyondWrites_,
                  std::vector<std::string>(treeWritten_.begin(), treeWritten_.end())};
  treeChanged_ = false;
  treeBeyondWrites_ = false;
  treeWritten_.clear();
  return state;
}

}  // namespace qs
