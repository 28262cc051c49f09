#include "platform/linux/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace qs::Subprocess {

namespace {

std::vector<char*> cstrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

Started start(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty() || argv[0].empty()) return {-1, ENOENT};
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return {-1, errno};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, options.stdinFd >= 0 ? options.stdinFd : null, 0);
  posix_spawn_file_actions_adddup2(&actions, options.stdoutFd >= 0 ? options.stdoutFd : null, 1);
  posix_spawn_file_actions_adddup2(&actions, options.stderrFd >= 0 ? options.stderrFd : null, 2);
  if (options.workingDirectory)
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());
  // Nothing of ours (X connections, pipes of other runs, lock files) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> args = argv;
  auto cargv = cstrings(args);
  std::vector<std::string> env;
  if (options.environment) env = *options.environment;
  auto cenv = cstrings(env);
  char** envp = options.environment ? cenv.data() : environ;

  pid_t pid = -1;
  int rc = options.searchPath && argv[0].find('/') == std::string::npos
               ? posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), envp)
               : posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(null);
  if (rc != 0) return {-1, rc};
  return {pid, 0};
}

std::optional<Captured> capture(const std::vector<std::string>& argv, double timeoutSeconds) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  Options options;
  options.stdoutFd = pipeFds[1];
  options.searchPath = true;
  Started started = start(argv, options);
  close(pipeFds[1]);
  if (started.pid <= 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  Captured result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  bool timedOut = false;
  char buf[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) { timedOut = true; break; }
    pollfd p{pipeFds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { timedOut = n == 0; break; }
    ssize_t got = read(pipeFds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (result.out.size() < (1u << 20)) result.out.append(buf, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  // End of output is not the end of the child: it may have closed its
  // output and gone on running. The limit holds for the whole run.
  int status = -1;
  bool reaped = false;
  while (!timedOut) {
    pid_t r = waitpid(started.pid, &status, WNOHANG);
    if (r == started.pid || (r < 0 && errno != EINTR)) {
      reaped = true;
      if (r < 0) status = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) timedOut = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!reaped) {
    kill(started.pid, SIGKILL);
    status = waitFor(started.pid);
  }
  result.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool spawnDetached(const std::vector<std::string>& argv) {
  Options options;
  options.searchPath = true;
  options.newSession = true;
  Started started = start(argv, options);
  if (started.pid <= 0) return false;
  std::thread([pid = started.pid] { waitFor(pid); }).detach();
  return true;
}

}  // namespace qs::Subprocess
