// A process's environment block (/proc/PID/environ) as the answer routes read it.
#include "FuzzSupport.h"
#include "platform/linux/TerminalEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  const std::string input(fuzz::text(data, size));
  const TerminalEnv env = TerminalEnv::parse(input);
  for (const auto* value : {&env.tmux, &env.tmuxPane, &env.screenSession, &env.screenWindow, &env.kittyListenOn,
                            &env.kittyWindowId, &env.konsoleService, &env.konsoleSession, &env.konsoleWindow})
    fuzz::require(!*value || (!(*value)->empty() && (*value)->find('\0') == std::string::npos),
                  "a value is never empty and never holds a NUL");
  return 0;
}
