#include "app/StatusWatch.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>

#include "app/AppState.h"
#include "app/RefreshEngine.h"
#include "core/Settings.h"
#include "platform/Desktop.h"
#include "platform/SoundPlayer.h"

namespace qs {

namespace {

// A status line answers nothing and raises nothing: every action declines.
class NoDesktop : public Desktop {
 public:
  void jumpToTerminal(const SessionInfo&, Arrived done) override { done(false); }
  void activateRunningTerminal(const std::vector<std::string>&, Arrived done) override { done(false); }
  bool showFolder(const std::string&) override { return false; }
  AnswerRoute answerRoute(const SessionInfo&) override { return {AnswerRoute::Kind::none, AnswerRoute::Reason::unsupported}; }
  bool typeAnswer(int, const SessionInfo&, std::function<void()>) override { return false; }
  void runPrompt(const std::string&, const SessionInfo&, const Settings&,
                 std::function<void(std::optional<std::string>)> completion) override {
    completion(std::string("no prompts from a status line"));
  }
  void dismissPermission(const PermissionRequest&) override {}
};

}  // namespace

StatusWatch::StatusWatch(AppState& state, Format format, int fd, std::function<void()> onClosed, QObject* parent)
    : QObject(parent), state_(state), format_(std::move(format)), fd_(fd), onClosed_(std::move(onClosed)) {
  delay_.setSingleShot(true);
  connect(&delay_, &QTimer::timeout, this, &StatusWatch::print);
  connect(&state, &AppState::sessionsChanged, this, [this] {
    haveSessions_ = true;
    changed();
  });
  connect(&state, &AppState::usageChanged, this, [this] {
    haveUsage_ = true;
    changed();
  });
  connect(&state, &AppState::permissionRequestsChanged, this, &StatusWatch::changed);
  // A bar that quits while nothing changes would otherwise leave us running
  // until the next line fails to be written.
  readerCheck_.setInterval(kMinimumIntervalMs);
  connect(&readerCheck_, &QTimer::timeout, this, &StatusWatch::checkReader);
  readerCheck_.start();
}

void StatusWatch::changed() {
  if (closed_ || !haveSessions_ || !haveUsage_ || delay_.isActive()) return;
  const qint64 waited = sincePrint_.isValid() ? sincePrint_.elapsed() : kMinimumIntervalMs;
  if (waited >= kMinimumIntervalMs) print();
  else delay_.start(int(kMinimumIntervalMs - waited));
}

void StatusWatch::print() {
  if (closed_) return;
  std::string line = format_(state_);
  if (line == last_) return;
  if (!writeLine(line + "\n")) return close();
  last_ = std::move(line);
  sincePrint_.start();
}

bool StatusWatch::writeLine(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void StatusWatch::checkReader() {
  if (closed_) return;
  // The write end of a pipe whose reader has gone polls as POLLERR.
  struct pollfd p {fd_, 0, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) close();
}

void StatusWatch::close() {
  if (closed_) return;
  closed_ = true;
  delay_.stop();
  readerCheck_.stop();
  if (onClosed_) onClosed_();
}

int runStatusWatch(int argc, char** argv, StatusWatch::Format format) {
  // A bar that goes away must not kill us mid-write: the failed write says so.
  signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quillstone"));

  Settings settings = Settings::load();
  settings.soundsEnabled = false;
  NoDesktop desktop;
  SoundPlayer silent(currentInstant, [](const std::string&, float) {});
  AppState state(settings, desktop, silent);
  StatusWatch watch(state, std::move(format), STDOUT_FILENO, [] { QCoreApplication::exit(0); });
  RefreshEngine engine(state);
  engine.start();
  return app.exec();
}

}  // namespace qs
