// quillstone-hook: drops Claude Code permission requests into Quillstone's
// inbox, and wires itself into Claude Code's settings.
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>

#include "core/Paths.h"
#include "hook/HookInstaller.h"
#include "hook/HookNotify.h"

namespace {

const char* kUsage =
    "Usage: quillstone-hook COMMAND\n"
    "\n"
    "Commands:\n"
    "  notify [INBOX_DIR]  Read one Claude Code hook event on standard input and, when it is\n"
    "                      a permission request, leave it in Quillstone's inbox (default:\n"
    "                      ~/.config/quillstone/notifications). Always exits 0, prints nothing.\n"
    "  install             Add the Notification and PermissionRequest hooks that run \"notify\"\n"
    "                      to ~/.claude/settings.json (a backup of the previous file is kept\n"
    "                      beside it; nothing else in the file changes).\n"
    "  uninstall           Remove those hooks again.\n"
    "  --help              Show this text.\n";

std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void exitQuietly(int) { _exit(0); }

int notify(int argc, char** argv) {
  // A last guard against a stalled file system: Claude Code waits for us.
  signal(SIGALRM, exitQuietly);
  alarm(5);
  signal(SIGPIPE, SIG_IGN);
  try {
    std::string inbox = argc >= 3 && argv[2][0] ? argv[2] : qs::Paths::inboxDirectory();
    qs::HookNotify::run(inbox);
  } catch (...) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc >= 2 ? argv[1] : "";
  if (command == "notify") return notify(argc, argv);
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  try {
    if (command == "install" && argc == 2) {
      std::string self = selfPath();
      if (self.empty()) {
        std::cerr << "quillstone-hook: cannot find my own executable; nothing was changed.\n";
        return 1;
      }
      return qs::HookInstaller::install(qs::HookInstaller::claudeSettingsPath(),
                                        qs::HookInstaller::entries(self, qs::Paths::inboxDirectory()),
                                        std::cout, std::cerr);
    }
    if (command == "uninstall" && argc == 2)
      return qs::HookInstaller::uninstall(qs::HookInstaller::claudeSettingsPath(), std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "quillstone-hook: " << e.what() << "\n";
    return 1;
  }
  std::cerr << kUsage;
  return 2;
}
