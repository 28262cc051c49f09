#include "app/RefreshEngine.h"

#include <QMetaObject>
#include <QThread>

#include <mutex>

#include "app/AppState.h"
#include "core/BurnRate.h"
#include "core/SessionScanner.h"
#include "core/TerminalFilter.h"
#include "core/UsageAPI.h"
#include "core/Paths.h"
#include "core/UsageCache.h"
#include "core/UsageCalculator.h"
#include "platform/HttpSession.h"
#include "platform/ProcessTable.h"
#include "platform/SessionRecords.h"
#include "platform/UsageAPIClient.h"

namespace qs {

// Submission point of the refresh thread. Shared with fetch completions that
// arrive on other threads after the engine may be gone: once closed, nothing
// more reaches the thread.
struct RefreshEngine::Queue {
  std::mutex mutex;
  QObject* context = nullptr;  // lives on the refresh thread
  bool open = true;

  void submit(std::function<void()> task) {
    std::lock_guard lock(mutex);
    if (!open || !context) return;
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
  }
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
};

// Fields owned by the refresh thread; touched only by jobs running there.
struct RefreshEngine::QueueState {
  std::optional<OfficialUsage> officialUsage;
  bool officialFetchInFlight = false;
};

RefreshEngine::Jobs RefreshEngine::defaultJobs(const Settings& engineSettings) {
  Jobs jobs;
  auto scanner = std::make_shared<SessionScanner>();
  jobs.scanSessions = [scanner](const Settings& settings, Instant now, const SessionScanner::Changes& changes) {
    return scanner->scan(settings, now, changes);
  };
  jobs.scanProcesses = [] { return ProcessTable::scan(); };
  jobs.matchProcesses = [](const std::vector<ClaudeProcess>& processes, const std::vector<SessionInfo>& sessions,
                           Instant now) {
    return ProcessScanner::match(processes, sessions, now, SessionRecords::read());
  };
  jobs.pendingPermissions = [](Instant now) { return NotificationWatcher::pending(now); };
  // The engine's watch tells the calculator what changed: no second watch of the same tree.
  UsageCalculator::Options options;
  options.cachePath = UsageCache::defaultPath();
  auto calculator = std::make_shared<UsageCalculator>(options);
  jobs.computeUsage = [calculator](const Settings& settings, Instant now, const TranscriptWatch::TreeState& tree) {
    calculator->noteExternalWatch(tree.complete, tree.changed, tree.written, tree.onlyWritten);
    UsageSnapshot usage = calculator->compute(settings, now);
    usage.fiveHour.projectedLimitAt = BurnRate::projectWindow(usage.fiveHour, calculator->currentBlockStart(),
                                                              calculator->currentBlockSamples(), now);
    return usage;
  };
  jobs.mergeOfficial = [](const UsageSnapshot& local, const std::optional<OfficialUsage>& official, Instant now) {
    return local.applying(official, now);
  };
  auto endpoint = std::make_shared<UsageEndpoint>(engineSettings.usageEndpoint);
  jobs.fetchOfficial = [endpoint](FetchCompletion completion) {
    UsageAPIClient::fetch(8.0, HttpSession::shared(), endpoint, std::move(completion));
  };
  jobs.clock = currentInstant;
  return jobs;
}

RefreshEngine::ScanResult RefreshEngine::runSessionJob(const Jobs& jobs, const Settings& settings, Instant now,
                                                       const SessionScanner::Changes& changes) {
  ScanResult r;
  if (jobs.scanSessions) r.sessions = jobs.scanSessions(settings, now, changes);
  std::vector<ClaudeProcess> processes;
  if (jobs.scanProcesses) processes = jobs.scanProcesses();
  ProcessMatch match;
  if (jobs.matchProcesses) match = jobs.matchProcesses(processes, r.sessions, now);
  ProcessScanner::attach(match, r.sessions);
  r.orphans = std::move(match.orphans);
  TerminalFilter::apply(r.sessions, r.orphans, settings.terminals, now);
  if (jobs.pendingPermissions) r.permissions = jobs.pendingPermissions(now);
  return r;
}

RefreshEngine::RefreshEngine(AppState& state, QObject* parent)
    : RefreshEngine(state, defaultJobs(state.settings()), Intervals{}, true, parent) {}

RefreshEngine::RefreshEngine(AppState& state, Jobs jobs, Intervals intervals, bool watch, QObject* parent)
    : QObject(parent),
      settings_(state.settings()),
      state_(&state),
      jobs_(std::move(jobs)),
      intervals_(intervals),
      queue_(std::make_shared<Queue>()),
      queueState_(std::make_unique<QueueState>()),
      watching_(watch) {
  if (!jobs_.clock) jobs_.clock = currentInstant;
  if (!jobs_.mergeOfficial)
    jobs_.mergeOfficial = [](const UsageSnapshot& local, const std::optional<OfficialUsage>& official,
                             Instant now) { return local.applying(official, now); };

  thread_ = new QThread;  // not a child: it must outlive the context object it runs
  thread_->setObjectName(QStringLiteral("quillstone.refresh"));
  queue_->context = new QObject;
  queue_->context->moveToThread(thread_);
}

RefreshEngine::~RefreshEngine() {
  // Nothing new reaches the thread; a job already running finishes first.
  queue_->close();
  thread_->quit();
  thread_->wait();
  delete queue_->context;  // drops the jobs still queued
  queue_->context = nullptr;
  delete thread_;
}

void RefreshEngine::start() {
  if (started_) return;
  started_ = true;
  if (watching_) {
    // Watched before the first listing, so nothing written after it goes unseen.
    watch_ = new TranscriptWatch(settings_.claudeRoot, Paths::inboxDirectory(), this);
    watch_->establish();
    settleTimer_ = new QTimer(this);
    settleTimer_->setSingleShot(true);
    settleTimer_->setInterval(static_cast<int>(intervals_.settle * 1000));
    connect(settleTimer_, &QTimer::timeout, this, &RefreshEngine::refreshSessions);
    connect(watch_, &TranscriptWatch::changed, this, &RefreshEngine::watchedChange);
  }
  refreshSessions();
  refreshOfficialUsage();
  refreshUsage();
  // The thread starts only now, with the first round queued in full: a fetch that
  // answers at once cannot slip its figures in ahead of the first usage job.
  thread_->start(QThread::LowPriority);

  auto makeTimer = [this](double seconds, void (RefreshEngine::*refresh)()) {
    auto* timer = new QTimer(this);
    timer->setInterval(static_cast<int>(seconds * 1000));
    connect(timer, &QTimer::timeout, this, refresh);
    timer->start();
    return timer;
  };
  sessionTimer_ = makeTimer(intervals_.sessions, &RefreshEngine::refreshSessions);
  usageTimer_ = makeTimer(intervals_.usage, &RefreshEngine::refreshUsage);
  officialTimer_ = makeTimer(intervals_.official, &RefreshEngine::refreshOfficialUsage);
}

// The settle time runs from the first change of a burst, not the last: a
// session that writes without pause still shows within it.
void RefreshEngine::watchedChange() {
  if (!settleTimer_->isActive()) settleTimer_->start();
}

void RefreshEngine::refreshSessions() {
  if (sessionScanInFlight_) return;  // a watched change waits for the result (below)
  sessionScanInFlight_ = true;
  SessionScanner::Changes changes;
  if (watch_) {
    settleTimer_->stop();  // this job takes whatever the watch has seen
    watch_->establishIfDue();
    changes = watch_->takeSessionChanges();
  }
  queue_->submit([this, settings = settings_, changes = std::move(changes)] {
    ScanResult result = runSessionJob(jobs_, settings, jobs_.clock(), changes);
    QMetaObject::invokeMethod(
        this,
        [this, result]() mutable {
          if (state_)
            state_->applyScan(std::move(result.sessions), std::move(result.orphans), std::move(result.permissions));
          sessionScanInFlight_ = false;
          if (watch_ && watch_->sessionWorkPending()) watchedChange();
        },
        Qt::QueuedConnection);
  });
}

void RefreshEngine::refreshUsage() {
  if (usageScanInFlight_) return;
  usageScanInFlight_ = true;
  const TranscriptWatch::TreeState tree = watch_ ? watch_->takeTreeState() : TranscriptWatch::TreeState{};
  queue_->submit([this, settings = settings_, tree] {
    UsageSnapshot local =
        jobs_.computeUsage ? jobs_.computeUsage(settings, jobs_.clock(), tree) : UsageSnapshot::empty();
    UsageSnapshot merged = jobs_.mergeOfficial(local, queueState_->officialUsage, jobs_.clock());
    QMetaObject::invokeMethod(
        this,
        [this, merged]() mutable {
          if (state_) state_->setUsage(std::move(merged));
          usageScanInFlight_ = false;
        },
        Qt::QueuedConnection);
  });
}

void RefreshEngine::refreshOfficialUsage() {
  if (!settings_.usageAPIEnabled) return;
  queue_->submit([this] {
    QueueState* st = queueState_.get();
    if (st->officialFetchInFlight || !jobs_.fetchOfficial) return;
    st->officialFetchInFlight = true;
    std::weak_ptr<Queue> weak = queue_;
    jobs_.fetchOfficial([weak, st](std::optional<OfficialUsage> result) {
      auto queue = weak.lock();
      if (!queue) return;
      // Back onto the refresh thread, which owns the figures and the flag.
      queue->submit([st, result] {
        if (result) st->officialUsage = result;
        st->officialFetchInFlight = false;
      });
    });
  });
}

}  // namespace qs
