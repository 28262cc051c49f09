#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TranscriptWatch.h"
#include "core/Clock.h"
#include "core/NotificationWatcher.h"
#include "core/ProcessScanner.h"
#include "core/SessionInfo.h"
#include "core/SessionScanner.h"
#include "core/Settings.h"
#include "core/UsageSnapshot.h"

class QThread;

namespace qs {

class AppState;

// Keeps AppState fresh: three main-thread timers (sessions every 2 s, local
// usage every 20 s, official usage every 60 s) feeding one serial background
// thread, "quillstone.refresh", that runs one job at a time. A tick is skipped
// while the previous job of its kind is still queued or running. Results
// return to the main thread and are dropped when the state is gone.
//
// With a watch (the real engine), a change to a transcript or the inbox
// starts a session job after a short settle time, so a burst of writes costs
// one job; a change that arrives while a job runs starts another when it
// ends. The session scanner is told what changed and the usage calculator
// whether anything did; the timers stay, and whenever the watch is not whole
// their jobs look at everything.
class RefreshEngine : public QObject {
  Q_OBJECT

 public:
  using ProcessMatch = ProcessScanner::MatchResult;
  using FetchCompletion = std::function<void(std::optional<OfficialUsage>)>;

  // The outside work the engine schedules. Every function runs on the refresh
  // thread, one at a time. defaultJobs() gives the real scanners, each keeping
  // its own state (scanner cache, calculator file state) between calls. A
  // function left empty yields an empty result (no fetch at all for
  // fetchOfficial); an empty mergeOfficial is UsageSnapshot::applying and an
  // empty clock the wall clock.
  struct Jobs {
    // `changes`: what the watch saw since the previous scan (everything without one).
    std::function<std::vector<SessionInfo>(const Settings&, Instant now, const SessionScanner::Changes& changes)>
        scanSessions;
    std::function<std::vector<ClaudeProcess>()> scanProcesses;
    std::function<ProcessMatch(const std::vector<ClaudeProcess>&, const std::vector<SessionInfo>&,
                               Instant now)>
        matchProcesses;
    std::function<std::vector<PermissionRequest>(Instant now)> pendingPermissions;
    std::function<UsageSnapshot(const Settings&, Instant now, const TranscriptWatch::TreeState& tree)> computeUsage;
    std::function<UsageSnapshot(const UsageSnapshot&, const std::optional<OfficialUsage>&, Instant now)>
        mergeOfficial;
    // Must call its completion exactly once, on any thread.
    std::function<void(FetchCompletion)> fetchOfficial;
    ClockFunction clock;
  };
  // The official-usage jobs share one UsageEndpoint made from
  // settings.usageEndpoint, which keeps their backoff.
  static Jobs defaultJobs(const Settings& settings = {});

  struct Intervals {
    double sessions = 2.0;
    double usage = 20.0;
    double official = 60.0;
    double settle = 0.1;  // from a watched change to its session job
  };

  struct ScanResult {
    std::vector<SessionInfo> sessions;
    std::vector<ClaudeProcess> orphans;
    std::vector<PermissionRequest> permissions;
  };
  // One session job: scan, attach processes, filter by terminal, read the inbox.
  static ScanResult runSessionJob(const Jobs& jobs, const Settings& settings, Instant now,
                                  const SessionScanner::Changes& changes = SessionScanner::Changes());

  // The real jobs for the state's settings, and the watch.
  explicit RefreshEngine(AppState& state, QObject* parent = nullptr);
  // `watch`: watch settings.claudeRoot and the inbox directory (Paths) from start() on.
  RefreshEngine(AppState& state, Jobs jobs, Intervals intervals, bool watch = false, QObject* parent = nullptr);
  ~RefreshEngine() override;

  // Runs the three refreshes at once (sessions, official, usage), then starts the timers.
  void start();

  // Main-thread flags, for tests and diagnostics.
  bool sessionScanInFlight() const { return sessionScanInFlight_; }
  bool usageScanInFlight() const { return usageScanInFlight_; }
  // The refresh thread (for tests: its name and which thread ran a job).
  QThread* refreshThread() const { return thread_; }
  // The watch, once started with one; for tests and diagnostics.
  TranscriptWatch* watch() const { return watch_; }

 private:
  struct Queue;
  struct QueueState;

  void refreshSessions();
  void refreshUsage();
  void refreshOfficialUsage();
  void watchedChange();

  const Settings settings_;
  QPointer<AppState> state_;
  Jobs jobs_;
  Intervals intervals_;
  QThread* thread_ = nullptr;
  std::shared_ptr<Queue> queue_;
  std::unique_ptr<QueueState> queueState_;
  QTimer* sessionTimer_ = nullptr;
  QTimer* usageTimer_ = nullptr;
  QTimer* officialTimer_ = nullptr;
  bool sessionScanInFlight_ = false;
  bool usageScanInFlight_ = false;
  bool started_ = false;
  bool watching_ = false;
  TranscriptWatch* watch_ = nullptr;
  QTimer* settleTimer_ = nullptr;
};

}  // namespace qs
