#include "platform/linux/Screen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/ProcInfo.h"
#include "platform/linux/Subprocess.h"

namespace qs::Screen {

namespace {

constexpr double commandTimeout = 3;

// The process's own SCREENDIR goes to screen through env(1): screen finds the
// session's socket there and nowhere else.
std::vector<std::string> screenArgv(const Window& window, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (!window.screenDir.empty()) argv = {"env", "SCREENDIR=" + window.screenDir};
  argv.insert(argv.end(), {window.executable, "-S", window.session, "-p", window.number});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool run(const Window& window, const std::vector<std::string>& command) {
  std::vector<std::string> args = {"-X"};
  args.insert(args.end(), command.begin(), command.end());
  auto result = Subprocess::capture(screenArgv(window, args), commandTimeout);
  // screen prints its refusals ("No screen session found", "Could not find
  // pre-select window") and may still exit with 0.
  return result && result->status == 0 && result->out.empty();
}

bool allDigits(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<pid_t> serverOfSession(const std::string& sty) {
  auto dot = sty.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == sty.size() || !allDigits(sty.substr(0, dot)))
    return std::nullopt;
  return static_cast<pid_t>(std::atol(sty.substr(0, dot).c_str()));
}

std::optional<Window> windowFor(const ClaudeProcess& process, const TerminalEnv& env) {
  if (!env.screenSession || !env.screenWindow || !allDigits(*env.screenWindow)) return std::nullopt;
  auto server = serverOfSession(*env.screenSession);
  if (!server || *server == process.pid || !ProcInfo::isAncestorOrSelf(*server, process.pid)) return std::nullopt;
  auto name = ProcInfo::taskName(*server);
  if (!name || (name->rfind("screen", 0) != 0 && name->rfind("SCREEN", 0) != 0)) return std::nullopt;
  std::optional<std::string> tty = process.tty;
  if (!tty) tty = ProcInfo::controllingTty(process.pid);
  if (!tty) return std::nullopt;
  auto ttys = ProcInfo::descendantTtys(*server);
  if (!ttys.contains(*tty)) return std::nullopt;
  Window window;
  auto exe = ProcInfo::executable(*server);
  window.executable = exe && access(exe->c_str(), X_OK) == 0 ? *exe : "screen";
  window.session = *env.screenSession;
  window.number = *env.screenWindow;
  window.onlyWindow = ttys.size() == 1;
  if (env.screenDir) {
    // screen itself refuses a directory that is not private; anything else
    // than an absolute path of ours is not handed on.
    struct stat st;
    const std::string& dir = *env.screenDir;
    if (dir[0] != '/' || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
      return std::nullopt;
    window.screenDir = dir;
  }
  // A renumbered window leaves WINDOW stale, and `-X` to a missing window is
  // a silent no-op: the number must still name the window.
  auto number = Subprocess::capture(screenArgv(window, {"-Q", "number"}), commandTimeout);
  if (!number || number->status != 0 || number->out.rfind(window.number + " ", 0) != 0) return std::nullopt;
  return window;
}

bool stuff(const Window& window, const std::string& text) { return run(window, {"stuff", text}); }

bool pressEscape(const Window& window) { return run(window, {"stuff", "\033"}); }

bool select(const Window& window) { return run(window, {"select", window.number}); }

}  // namespace qs::Screen
