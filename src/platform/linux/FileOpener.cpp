#include "platform/FileOpener.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/MainThread.h"
#include "platform/linux/Subprocess.h"

namespace qs::FileOpener {

void open(const std::string& path, std::function<void(std::optional<std::string>)> done) {
  // Only an absolute path: it cannot be read as an option or a URL.
  struct stat st;
  if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    done(path + " is not a file");
    return;
  }
  Subprocess::Options options;
  options.searchPath = true;
  options.newSession = true;
  const Subprocess::Started started = Subprocess::start({"xdg-open", path}, options);
  if (started.pid <= 0) {
    done(started.error == ENOENT ? std::string("xdg-open is not installed") : std::string("xdg-open could not start"));
    return;
  }
  std::thread([pid = started.pid, done = std::move(done)]() mutable {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::optional<std::string> problem;
    // xdg-open's own statuses: 3 when no tool or application was found, 4 when it failed.
    if (!WIFEXITED(status)) problem = "xdg-open ended abnormally";
    else if (WEXITSTATUS(status) == 3) problem = "no application is set to open JSON files";
    else if (WEXITSTATUS(status) != 0) problem = "xdg-open failed (status " + std::to_string(WEXITSTATUS(status)) + ")";
    MainThread::post([done = std::move(done), problem = std::move(problem)] { done(problem); });
  }).detach();
}

}  // namespace qs::FileOpener
