#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/TestSupport.h"

// A `claude` stand-in that runs a hook command as Claude Code does: through
// `sh -c`, the event's JSON on standard input, as a child of the process
// named claude. Where it has a terminal it also reads it in raw mode and
// records every byte typed into it.
namespace qs::test {

// Writes DIR/bin/claude. Its arguments: working directory, record prefix,
// hook command. It writes PREFIX.pid once it runs (and PREFIX.tty and
// PREFIX.typed with a terminal), then runs the hook for each event file
// PREFIX.event.N (N = 1, 2, ...) that appears, touching PREFIX.event.N.done after.
inline std::string writeHookingClaude(const std::string& dir) {
  const std::string path = dir + "/bin/claude";
  writeFile(path,
            "#!/bin/sh\n"
            "cd \"$1\" || exit 1\n"
            "out=\"$2\"\n"
            "reader=\n"
            "if tty -s; then\n"
            "  stty raw -echo\n"
            "  : > \"$out.typed\"\n"
            "  tty > \"$out.tty\"\n"
            "  cat < /dev/tty >> \"$out.typed\" &\n"
            "  reader=$!\n"
            "fi\n"
            "trap '[ -n \"$reader\" ] && kill $reader; exit 0' TERM HUP INT\n"
            "echo $$ > \"$out.pid.tmp\" && mv \"$out.pid.tmp\" \"$out.pid\"\n"
            "n=1\n"
            "while :; do\n"
            "  if [ -f \"$out.event.$n\" ]; then\n"
            "    sh -c \"$3\" < \"$out.event.$n\"\n"
            "    : > \"$out.event.$n.done\"\n"
            "    n=$((n + 1))\n"
            "  else\n"
            "    sleep 0.05\n"
            "  fi\n"
            "done\n");
  chmod(path.c_str(), 0755);
  return path;
}

// Hands the stand-in writing under `prefix` its n-th event; true once its hook has run.
inline bool fireHookEvent(const std::string& prefix, int n, const std::string& json) {
  const std::string event = prefix + ".event." + std::to_string(n);
  writeFile(event + ".tmp", json);
  if (std::rename((event + ".tmp").c_str(), event.c_str()) != 0) return false;
  return waitFor([&] { return exists(event + ".done"); });
}

// A SessionStart event as Claude Code 2.1 sends it.
inline std::string sessionStartEvent(const std::string& sessionId, const std::string& transcript,
                                     const std::string& cwd, const std::string& source) {
  return R"({"session_id":")" + sessionId + R"(","transcript_path":")" + transcript + R"(","cwd":")" + cwd +
         R"(","hook_event_name":"SessionStart","source":")" + source + "\"}";
}

}  // namespace qs::test
