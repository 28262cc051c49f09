// quillstone-hook: drops Claude Code permission requests into Quillstone's
// inbox, and wires itself into Claude Code's settings.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>

#include "core/Paths.h"
#include "core/Version.h"
#include "hook/HookInstaller.h"
#include "hook/HookNotify.h"
#include "hook/HookSession.h"
#include "hook/PanelClient.h"
#include "platform/LocalSocket.h"

namespace {

std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void exitQuietly(int) { _exit(0); }

bool printAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int notify(int argc, char** argv) {
  // A last guard against a stalled file system: Claude Code waits for us,
  // except while the panel holds a permission request open on purpose.
  signal(SIGALRM, exitQuietly);
  alarm(5);
  signal(SIGPIPE, SIG_IGN);
  try {
    std::string inbox = argc >= 3 && argv[2][0] ? argv[2] : qs::Paths::inboxDirectory();
    std::string input;
    if (!qs::HookNotify::readInput(input)) return 0;
    // One parse of the event when no panel runs: the request is only put in
    // words for the panel once a trusted socket is there.
    auto request = qs::HookNotify::permissionRequest(input);
    if (!request) return 0;
    const std::string socket = qs::Paths::answerSocketPath();
    if (request->toolName && qs::LocalSocket::isTrustedSocket(socket)) {
      alarm(0);
      std::string output;
      switch (qs::PanelClient::ask(socket, input, qs::PanelClient::claudeProcess(), output)) {
        case qs::PanelClient::Outcome::decided: printAll(output); return 0;
        case qs::PanelClient::Outcome::withdrawn: return 0;
        case qs::PanelClient::Outcome::noPanel: break;
      }
      alarm(5);
    }
    qs::HookNotify::writeRequest(inbox, *request);
  } catch (...) {
  }
  return 0;
}

int install(int, char**) {
  std::string self = selfPath();
  if (self.empty()) {
    std::cerr << "quillstone-hook: cannot find my own executable; nothing was changed.\n";
    return 1;
  }
  return qs::HookInstaller::install(
      qs::HookInstaller::claudeSettingsPath(),
      qs::HookInstaller::entries(self, qs::Paths::inboxDirectory(), qs::Paths::sessionRecordsDirectory()),
      std::cout, std::cerr);
}

int uninstall(int, char**) {
  return qs::HookInstaller::uninstall(qs::HookInstaller::claudeSettingsPath(), std::cout, std::cerr);
}

int usage(std::ostream& out);

int help(int, char**) { return usage(std::cout); }

int version(int, char**) {
  std::cout << "quillstone-hook " << qs::kVersion << "\n"
            << "Copyright (c) The Quillstone authors. MIT licence: there is NO WARRANTY.\n";
  return 0;
}

struct Command {
  const char* name;
  const char* alias;      // nullptr when there is none
  const char* arguments;  // shown after the name in the usage
  int maxArguments;       // beyond the command itself
  const char* help;       // lines after the first are indented under it
  int (*run)(int argc, char** argv);
};

// Adding a command is one row here; its usage entry comes from the same row.
constexpr Command kCommands[] = {
    {"notify", nullptr, "[INBOX_DIR]", -1,
     "Read one Claude Code hook event on standard input.\n"
     "A PermissionRequest goes to the running panel and\n"
     "waits for its answer, which is printed for Claude\n"
     "Code. With no panel, or for a Notification, the\n"
     "request is left in Quillstone's inbox (default:\n"
     "~/.config/quillstone/notifications). Exits 0.",
     notify},
    {"session", nullptr, "[DIR]", -1,
     "Read Claude Code's SessionStart event on standard input\n"
     "and record which session its claude process runs\n"
     "(default: ~/.config/quillstone/sessions).\n"
     "Always exits 0, prints nothing.",
     qs::HookSession::command},
    {"install", nullptr, "", 0,
     "Add the hooks that run \"notify\" (Notification and\n"
     "PermissionRequest) and \"session\" (SessionStart) to\n"
     "~/.claude/settings.json; the rest of the file stays as\n"
     "it is (a backup is kept beside it). Run it from the\n"
     "installed program.",
     install},
    {"uninstall", nullptr, "", 0, "Remove those hooks again.", uninstall},
    {"--help", "-h", "", -1, "Show this help and exit.", help},
    {"--version", "-V", "", -1, "Show the version and exit.", version},
};

int usage(std::ostream& out) {
  out << "Usage: quillstone-hook COMMAND [ARGUMENT]\n"
         "Claude Code runs it as a hook to tell Quillstone about permission requests\n"
         "and about which process runs which session.\n"
         "\n"
         "Commands:\n";
  constexpr std::size_t kColumn = 20;
  for (const Command& c : kCommands) {
    std::string head = c.alias ? std::string(c.alias) + ", " + c.name : std::string(c.name);
    if (*c.arguments) head += std::string(" ") + c.arguments;
    head.resize(std::max(head.size() + 2, kColumn), ' ');
    std::string text = c.help;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      text.insert(at + 1, std::string(kColumn + 2, ' '));
    out << "  " << head << text << "\n";
  }
  out << "\nSee quillstone-hook(1).\n";
  return 0;
}

int usageError(const std::string& message) {
  std::cerr << "quillstone-hook: " << message << "\n";
  usage(std::cerr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc >= 2 ? argv[1] : "";
  // "help" is an older spelling of --help that scripts may still use.
  if (command == "help") command = "--help";
  const Command* chosen = nullptr;
  for (const Command& c : kCommands)
    if (command == c.name || (c.alias && command == c.alias)) chosen = &c;
  if (!chosen) {
    if (command.empty()) return usageError("no command given");
    return usageError((command[0] == '-' ? "unknown option '" : "unknown command '") + command + "'");
  }
  // notify takes whatever Claude Code passes and must never fail it.
  if (chosen->maxArguments >= 0 && argc - 2 > chosen->maxArguments)
    return usageError(std::string(chosen->name) + " takes no arguments");
  try {
    return chosen->run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "quillstone-hook: " << e.what() << "\n";
    return 1;
  }
}
