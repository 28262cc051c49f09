// quillstone: the panel, or one of the modes that run without a display.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "core/Paths.h"
#include "core/Version.h"
#include "platform/ControlSocket.h"
#include "platform/Dump.h"
#include "platform/JsonReport.h"
#include "platform/StatusLine.h"
#ifdef QUILLSTONE_GUI
#include "app/AppState.h"
#include "app/StatusWatch.h"
#include "ui/Launch.h"
#endif

namespace {

struct Mode {
  const char* shortName;  // nullptr when there is none
  const char* longName;
  const char* help;
  int (*run)(int argc, char** argv);
};

int usage(std::ostream& out);

bool hasArgument(int argc, char** argv, const char* name);

int dump(int argc, char** argv) {
  qs::runDump(std::cout, !hasArgument(argc, argv, "--no-cache"));
  std::cout.flush();
  return 0;
}

int json(int argc, char** argv) {
  qs::runJson(std::cout, !hasArgument(argc, argv, "--no-cache"));
  std::cout.flush();
  return 0;
}

bool hasArgument(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

// One line for a status bar now, or (with --watch) one whenever it changes.
int statusLine(int argc, char** argv, std::string (*line)(const qs::StatusLine::State&)) {
  if (hasArgument(argc, argv, "--watch")) {
#ifdef QUILLSTONE_GUI
    return qs::runStatusWatch(argc, argv, [line](const qs::AppState& state) {
      return line({state.usage(), state.sessions(), state.permissionRequests(), state.settings().contextWindow});
    });
#else
    std::cerr << "quillstone: this build has no refresh engine; --watch is not available\n";
    return 1;
#endif
  }
  const qs::DumpReport report = qs::gatherDump(!hasArgument(argc, argv, "--no-cache"));
  std::cout << line({report.usage, report.sessions, report.permissions, report.settings.contextWindow}) << "\n";
  std::cout.flush();
  return 0;
}

int waybar(int argc, char** argv) { return statusLine(argc, argv, qs::StatusLine::waybar); }
int polybar(int argc, char** argv) { return statusLine(argc, argv, qs::StatusLine::polybar); }
// Modifiers; main() checks that a mode they apply to is there.
int watch(int, char**) { return 0; }
int noCache(int, char**) { return 0; }

// Tells the running panel; the panel itself takes the keyboard focus.
int control(qs::ControlSocket::Command command) {
  const std::string path = qs::ControlSocket::socketPath(qs::Paths::configDirectory());
  if (auto error = qs::ControlSocket::send(path, command)) {
    std::cerr << "quillstone: " << *error << "\n";
    return 1;
  }
  return 0;
}

int togglePanel(int, char**) { return control(qs::ControlSocket::Command::toggle); }
int openPanel(int, char**) { return control(qs::ControlSocket::Command::open); }

int help(int, char**) { return usage(std::cout); }

int version(int, char**) {
  std::cout << "quillstone " << qs::kVersion << "\n"
            << "Copyright (c) The Quillstone authors. MIT licence: there is NO WARRANTY.\n";
  return 0;
}

// Adding a mode is one row here; its usage line comes from the same row.
constexpr Mode kModes[] = {
    {nullptr, "--dump", "print one scan of sessions and usage as text and exit", dump},
    {nullptr, "--json", "print the same scan as one JSON document and exit", json},
    {nullptr, "--waybar", "print one line of JSON for waybar's custom module", waybar},
    {nullptr, "--polybar", "print one plain line for polybar's script module", polybar},
    {nullptr, "--watch", "with --waybar or --polybar: a new line at each change", watch},
    {nullptr, "--no-cache", "with --dump, --json, --waybar, --polybar: no usage cache", noCache},
    {nullptr, "--toggle", "open the running panel with the keyboard, or close it", togglePanel},
    {nullptr, "--open", "open the running panel with the keyboard", openPanel},
    {"-h", "--help", "show this help and exit", help},
    {"-V", "--version", "show the version and exit", version},
};

int usage(std::ostream& out) {
  out << "Usage: quillstone [OPTION]\n"
         "Shows a panel at the top of the screen that follows your Claude Code\n"
         "sessions and usage (needs X11 or XWayland). Without an option it starts\n"
         "the panel.\n"
         "\n"
         "Options:\n";
  for (const Mode& m : kModes) {
    std::string names = m.shortName ? std::string(m.shortName) + ", " + m.longName : std::string("    ") + m.longName;
    names.resize(std::max<std::size_t>(names.size() + 2, 18), ' ');
    out << "  " << names << m.help << "\n";
  }
  out << "\n"
         "Settings are read at start from $XDG_CONFIG_HOME/quillstone/settings.json\n"
         "(~/.config/quillstone/settings.json). See quillstone(1).\n";
  return 0;
}

int usageError(const std::string& message) {
  std::cerr << "quillstone: " << message << "\n"
            << "Try 'quillstone --help' for more information.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A program path ending in --dump (a link so named) still selects the report.
  if (argc > 0 && std::strcmp(argv[0], "--dump") == 0) return dump(argc, argv);
  const Mode* chosen = nullptr;
  bool watching = false, uncached = false;
  for (int i = 1; i < argc; ++i) {
    const Mode* found = nullptr;
    for (const Mode& m : kModes)
      if (std::strcmp(argv[i], m.longName) == 0 || (m.shortName && std::strcmp(argv[i], m.shortName) == 0))
        found = &m;
    if (!found)
      return usageError(argv[i][0] == '-' ? std::string("unknown option '") + argv[i] + "'"
                                          : std::string("unexpected argument '") + argv[i] + "'");
    // --help and --version answer whatever else the line holds, as is customary.
    if (found->run == help || found->run == version) return found->run(argc, argv);
    if (found->run == watch) {
      watching = true;
      continue;
    }
    if (found->run == noCache) {
      uncached = true;
      continue;
    }
    if (chosen && chosen != found)
      return usageError(std::string(chosen->longName) + " and " + found->longName + " cannot be combined");
    chosen = found;
  }
  if (watching && (!chosen || (chosen->run != waybar && chosen->run != polybar)))
    return usageError("--watch needs --waybar or --polybar");
  // A running panel or watch keeps its table in memory; the cache only spares a start.
  if (uncached && (!chosen || watching))
    return usageError("--no-cache needs --dump, --json, --waybar or --polybar");
  if (chosen) return chosen->run(argc, argv);
#ifdef QUILLSTONE_GUI
  return qs::runPanel(argc, argv);
#else
  std::cout << "quillstone: this build has no panel; run with --dump for a report\n";
  return 0;
#endif
}
