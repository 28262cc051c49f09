#include "platform/linux/TerminalEnv.h"

#include <cstdlib>
#include <string_view>

#include "platform/linux/ProcInfo.h"

namespace qs {

TerminalEnv TerminalEnv::parse(const std::string& environ) {
  TerminalEnv env;
  std::string_view rest(environ);
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq + 1 == entry.size()) continue;
    std::string_view name = entry.substr(0, eq);
    std::string value(entry.substr(eq + 1));
    if (name == "TMUX") env.tmux = value;
    else if (name == "TMUX_PANE") env.tmuxPane = value;
    else if (name == "STY") env.screenSession = value;
    else if (name == "WINDOW") env.screenWindow = value;
    else if (name == "SCREENDIR") env.screenDir = value;
    else if (name == "KITTY_LISTEN_ON") env.kittyListenOn = value;
    else if (name == "KITTY_WINDOW_ID") env.kittyWindowId = value;
    else if (name == "KONSOLE_DBUS_SERVICE") env.konsoleService = value;
    else if (name == "KONSOLE_DBUS_SESSION") env.konsoleSession = value;
    else if (name == "KONSOLE_DBUS_WINDOW") env.konsoleWindow = value;
    else if (name == "WINDOWID") {
      char* stop = nullptr;
      unsigned long id = std::strtoul(value.c_str(), &stop, 10);
      if (stop && !*stop && id != 0 && value[0] != '-') env.windowId = id;
    }
  }
  return env;
}

TerminalEnv TerminalEnv::of(pid_t pid) {
  auto block = ProcInfo::environment(pid);
  return block ? parse(*block) : TerminalEnv{};
}

}  // namespace qs
