#include "platform/ProcessTable.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/Text.h"

extern char** environ;

namespace qs::ProcessTable {

std::vector<PsRow> runPs() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  char arg0[] = "/bin/ps", arg1[] = "-axo", arg2[] = "pid=,ppid=,uid=,pcpu=,etime=,comm=";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t child = -1;
  int rc = posix_spawn(&child, "/bin/ps", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {};
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  close(fds[0]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!Text::isValidUtf8(bytes)) bytes = Text::sanitizeUtf8(bytes);

  std::vector<PsRow> rows;
  std::string_view text(bytes);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos)
      if (auto row = ProcessScanner::parseRow(text.substr(pos, end - pos))) rows.push_back(std::move(*row));
    pos = end + 1;
  }
  return rows;
}

#ifndef __linux__
// Without /proc: the table from ps; the working directory has no portable
// source here, so such processes stay unattached.
std::vector<PsRow> read() { return runPs(); }

std::vector<ClaudeProcess> scan() {
  return ProcessScanner::buildProcesses(runPs(), static_cast<std::uint32_t>(getuid()), {}, {});
}

void raiseDescriptorLimit() {}
#endif

}  // namespace qs::ProcessTable
