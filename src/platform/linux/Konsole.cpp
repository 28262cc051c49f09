#include "platform/linux/Konsole.h"

#include <cstdlib>
#include <limits>
#include <sstream>
#include <vector>

#include "platform/linux/ProcInfo.h"
#include "platform/linux/SessionBus.h"
#include "platform/linux/Subprocess.h"

namespace qs::Konsole {

namespace {

constexpr double commandTimeout = 3;

std::optional<std::string> call(const std::string& service, const std::string& path, const std::string& method,
                                const std::vector<std::string>& args = {}) {
  // `--session` without an address would have dbus-send launch a bus of its own.
  const auto bus = SessionBus::address();
  if (!bus) return std::nullopt;
  std::vector<std::string> argv = {"dbus-send", "--bus=" + *bus, "--print-reply=literal", "--reply-timeout=2000",
                                   "--dest=" + service, path, method};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = Subprocess::capture(argv, commandTimeout);
  if (!result || result->status != 0) return std::nullopt;
  return result->out;
}

bool onlyDigits(const std::string& s, std::size_t from) {
  if (from >= s.size() || s.size() - from > 9) return false;
  for (std::size_t i = from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The last whole number of a literal reply ("   int32 1234").
std::optional<long> lastNumber(const std::string& reply) {
  std::istringstream in(reply);
  std::string word;
  std::optional<long> found;
  while (in >> word) {
    char* end = nullptr;
    long n = std::strtol(word.c_str(), &end, 10);
    if (end && !*end && !word.empty()) found = n;
  }
  return found;
}

}  // namespace

bool plausible(const std::string& service, const std::string& path) {
  // A well-known Konsole name, or the unique name (":1.42") a Konsole started
  // with --separate hands out; unique names are never reused on one bus.
  bool unique = service.size() > 1 && service[0] == ':';
  if ((!unique && service.rfind("org.kde.konsole", 0) != 0) || service.size() > 255) return false;
  for (std::size_t i = unique ? 1 : 0; i < service.size(); ++i) {
    char c = service[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return path.rfind("/Sessions/", 0) == 0 && onlyDigits(path, 10);
}

std::optional<Session> sessionFor(const ClaudeProcess& process, const TerminalEnv& env) {
  if (!env.konsoleService || !env.konsoleSession || !plausible(*env.konsoleService, *env.konsoleSession))
    return std::nullopt;
  Session session{*env.konsoleService, *env.konsoleSession, {}};
  if (env.konsoleWindow && env.konsoleWindow->rfind("/Windows/", 0) == 0 && onlyDigits(*env.konsoleWindow, 9))
    session.window = *env.konsoleWindow;
  auto reply = call(session.service, session.path, "org.kde.konsole.Session.processId");
  if (!reply) return std::nullopt;
  auto shell = lastNumber(*reply);
  // Session numbers are reused within one Konsole: the shell must be ours.
  if (!shell || *shell <= 1 || *shell > std::numeric_limits<pid_t>::max() ||
      !ProcInfo::isAncestorOrSelf(static_cast<pid_t>(*shell), process.pid))
    return std::nullopt;
  // And the session's terminal the process's own: a descendant may run in a
  // terminal of its own (an xterm started from the tab, a screen window).
  std::optional<std::string> tty = process.tty;
  if (!tty) tty = ProcInfo::controllingTty(process.pid);
  if (!tty || ProcInfo::controllingTty(static_cast<pid_t>(*shell)) != tty) return std::nullopt;
  return session;
}

bool sendText(const Session& session, const std::string& text) {
  return call(session.service, session.path, "org.kde.konsole.Session.sendText", {"string:" + text}).has_value();
}

bool makeCurrent(const Session& session) {
  if (session.window.empty()) return false;
  return call(session.service, session.window, "org.kde.konsole.Window.setCurrentSession",
              {"int32:" + session.path.substr(10)})
      .has_value();
}

}  // namespace qs::Konsole
