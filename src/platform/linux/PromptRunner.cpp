#include "platform/PromptRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "core/ClaudeBinary.h"
#include "core/PromptArguments.h"
#include "platform/MainThread.h"
#include "platform/linux/Subprocess.h"

extern char** environ;

namespace qs::PromptRunner {

namespace {

// Keeps the last PromptArguments::standardErrorLimit bytes; trims in batches so that a
// chatty child costs no copy per read.
class TailBuffer {
 public:
  void append(const char* data, std::size_t size) {
    bytes_.append(data, size);
    if (bytes_.size() > 2 * PromptArguments::standardErrorLimit) bytes_.erase(0, bytes_.size() - PromptArguments::standardErrorLimit);
  }
  std::string take() {
    if (bytes_.size() > PromptArguments::standardErrorLimit) bytes_.erase(0, bytes_.size() - PromptArguments::standardErrorLimit);
    return std::move(bytes_);
  }

 private:
  std::string bytes_;
};

// Reads what the pipe holds now. False once it reached end of file.
bool drain(int fd, TailBuffer& tail) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      tail.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Follows one child until it exits. The end of the run is the child's exit,
// not the end of its standard error: a grandchild may hold that open.
int watch(pid_t pid, int errFd, TailBuffer& tail) {
  // The raw call: glibc 2.36 declares pidfd_open without C linkage for C++.
  int exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool pipeOpen = true;
  int status = 0;
  bool reaped = false;
  for (;;) {
    pollfd fds[2] = {{pipeOpen ? errFd : -1, POLLIN, 0}, {exitFd, POLLIN, 0}};
    // Without a pidfd (old kernels) the exit is checked between short waits.
    int timeout = exitFd >= 0 ? -1 : 50;
    int n = poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) break;
    if (pipeOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) pipeOpen = drain(errFd, tail);
    bool exited = false;
    if (exitFd >= 0) {
      exited = fds[1].revents & (POLLIN | POLLHUP);
    } else {
      pid_t r = waitpid(pid, &status, WNOHANG);
      exited = r == pid || (r < 0 && errno == ECHILD);
      reaped = r == pid;
    }
    if (exited) break;
  }
  if (pipeOpen) drain(errFd, tail);
  if (exitFd >= 0) close(exitFd);
  if (!reaped) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal reports the signal's number as its status.
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return -1;
}

std::vector<std::string> environmentWithPath(const std::string& path) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "PATH=", 5) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back("PATH=" + path);
  return env;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void send(const std::string& prompt, const SessionInfo& session, const Settings& settings,
          std::function<void(std::optional<std::string>)> completion) {
  auto found = ClaudeBinary::resolve(settings);
  if (!found) {
    completion(std::string(PromptArguments::binaryNotFoundText));
    return;
  }
  if (auto problem = PromptArguments::sessionIdProblem(session.sessionId)) {
    completion(*problem);
    return;
  }
  // A relative setting names a file below our own directory; the child may start elsewhere.
  std::string executable = *found;
  if (executable[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) executable = std::string(cwd) + "/" + executable;
  }

  std::vector<std::string> argv = {executable};
  for (auto& a : PromptArguments::buildArguments(prompt, session.sessionId, settings.resumePermissionMode)) argv.push_back(a);

  Subprocess::Options options;
  if (session.cwd && isDirectory(*session.cwd)) options.workingDirectory = session.cwd;
  const char* inherited = std::getenv("PATH");
  options.environment =
      environmentWithPath(PromptArguments::childPath(executable, inherited ? std::optional<std::string>(inherited) : std::nullopt));

  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    completion(std::string(PromptArguments::launchFailedPrefix) + std::strerror(errno));
    return;
  }
  // Claude Code prints some refusals ("Not logged in · Please run /login") on
  // its standard output: both streams feed the tail the error is taken from.
  options.stdoutFd = errPipe[1];
  options.stderrFd = errPipe[1];
  Subprocess::Started started = Subprocess::start(argv, options);
  close(errPipe[1]);
  if (started.pid <= 0) {
    close(errPipe[0]);
    completion(std::string(PromptArguments::launchFailedPrefix) + std::strerror(started.error));
    return;
  }
  fcntl(errPipe[0], F_SETFL, fcntl(errPipe[0], F_GETFL) | O_NONBLOCK);

  std::thread([pid = started.pid, errFd = errPipe[0], completion = std::move(completion)]() mutable {
    TailBuffer tail;
    int status = watch(pid, errFd, tail);
    close(errFd);
    auto result = PromptArguments::runOutcome(status, tail.take());
    MainThread::post([completion = std::move(completion), result = std::move(result)] { completion(result); });
  }).detach();
}

}  // namespace qs::PromptRunner
