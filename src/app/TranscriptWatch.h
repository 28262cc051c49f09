#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/SessionScanner.h"
#include "platform/FileWatch.h"

class QSocketNotifier;

namespace qs {

// The watch behind the refresh engine's event-driven scans, on the main
// thread: the transcript tree (claudeRoot and every directory under it, as
// deep as the usage calculator walks) and the permission inbox. It turns
// what the kernel reports into the changes the session scanner and the
// usage calculator take. Whenever it may have missed something (a directory
// it could not watch, a watch that ended, dropped events) it says
// "everything" until it is whole again, so the refresh timers lose nothing.
class TranscriptWatch : public QObject {
  Q_OBJECT

 public:
  // What the usage calculator needs to know since its previous computation.
  struct TreeState {
    bool complete = false;  // every directory of the tree was watched
    bool changed = true;    // something under the root may have changed
    // All that changed were writes to these transcripts (none came or went).
    bool onlyWritten = false;
    std::vector<std::string> written;
  };

  TranscriptWatch(const std::string& claudeRoot, const std::string& inboxDirectory, QObject* parent = nullptr);
  ~TranscriptWatch() override;

  // Sets up every watch it can; true when the whole tree is watched. The
  // first scan after it becomes whole lists everything.
  bool establish();
  // establish() when the watch is not whole: at every call while the root
  // was missing (that costs a call or two), else at most every 30 s, since a tree
  // that cannot be watched whole (the user's watch limit) would otherwise be
  // walked at every scan.
  void establishIfDue();
  bool complete() const { return complete_; }
  bool inboxWatched() const { return inboxWatched_; }

  // Changes since the previous call: `everything` while incomplete, after a
  // loss, and at least once a minute (what no watch reports, as a file
  // changed through a link from outside the tree).
  SessionScanner::Changes takeSessionChanges();
  TreeState takeTreeState();
  // Something the session job shows changed and no job has taken it yet.
  bool sessionWorkPending() const { return !pending_.empty() || inboxChanged_ || needEverything_; }

  FileWatch& fileWatch() { return watch_; }

 signals:
  // The transcripts or the inbox changed; a session job should run soon.
  void changed();

 private:
  void onReadable();
  bool watchTree(const std::string& directory, int depth);
  int depthOf(const std::string& directory) const;
  bool watchInbox();

  FileWatch watch_;
  QSocketNotifier* notifier_ = nullptr;
  std::string root_;
  std::string inbox_;
  std::string inboxParent_;
  bool complete_ = false;
  bool rootMissing_ = false;
  bool inboxWatched_ = false;
  bool needEverything_ = true;
  bool treeChanged_ = true;
  bool treeBeyondWrites_ = true;  // since the last TreeState: more than writes to named transcripts
  std::set<std::string> treeWritten_;
  bool treeLossSinceTaken_ = true;
  bool inboxChanged_ = false;
  SessionScanner::Changes pending_ = SessionScanner::Changes::none();
  QElapsedTimer sinceEverything_;
  QElapsedTimer sinceAttempt_;
};

}  // namespace qs
