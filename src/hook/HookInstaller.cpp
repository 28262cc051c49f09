#include "hook/HookInstaller.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <random>

#include "core/Paths.h"

namespace qs::HookInstaller {

using Json = nlohmann::ordered_json;

namespace {

const char* kBackupSuffix = ".quillstone-backup";
// Every event we install into, with the subcommand our entry there runs.
const char* const kEvents[] = {"Notification", "SessionStart"};
const char* const kSubcommands[] = {"notify", "session"};

std::string directoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool readWhole(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

// Replaces `path` by a file holding `bytes`: a temporary file in the same
// directory, flushed, then renamed over it, so a crash leaves the old or the
// new settings, never half of them.
bool replaceFile(const std::string& path, const std::string& bytes, mode_t mode, std::string& error) {
  std::string dir = directoryOf(path);
  std::random_device entropy;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = dir + "/.quillstone-hook-" + std::to_string(getpid()) + "-" + std::to_string(entropy()) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = std::string("cannot create a file in ") + dir + ": " + std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, mode) == 0;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  int savedErrno = errno;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    savedErrno = errno;
    ok = false;
  }
  if (!ok) {
    unlink(temp.c_str());
    error = "cannot write " + path + ": " + std::strerror(savedErrno);
  }
  return ok;
}

// Where the settings really live: a symlinked settings file is written
// through to its target so the link (often into a dotfiles repository) stays.
struct Target {
  std::string userPath;  // the path as Claude Code opens it
  std::string realPath;  // the file to read and replace
  bool exists = false;
  mode_t mode = 0600;
  std::string bytes;
};

bool locate(const std::string& settingsPath, Target& target, std::ostream& err) {
  target.userPath = settingsPath;
  target.realPath = settingsPath;
  struct stat st;
  if (lstat(settingsPath.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    err << "quillstone-hook: cannot read " << settingsPath << ": " << std::strerror(errno) << "\n";
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (!realpath(settingsPath.c_str(), resolved)) {
      err << "quillstone-hook: " << settingsPath << " is a symbolic link that leads nowhere ("
          << std::strerror(errno) << "); nothing was changed.\n";
      return false;
    }
    target.realPath = resolved;
    if (stat(resolved, &st) != 0) {
      err << "quillstone-hook: cannot read " << resolved << ": " << std::strerror(errno) << "\n";
      return false;
    }
  }
  if (!S_ISREG(st.st_mode)) {
    err << "quillstone-hook: " << target.realPath << " is not a regular file; nothing was changed.\n";
    return false;
  }
  if (!readWhole(target.realPath, target.bytes)) {
    err << "quillstone-hook: cannot read " << target.realPath << ": " << std::strerror(errno) << "\n";
    return false;
  }
  target.exists = true;
  target.mode = st.st_mode & 07777;
  return true;
}

bool parseSettings(const Target& target, Json& root, std::ostream& err) {
  if (!target.exists) {
    root = Json::object();
    return true;
  }
  try {
    root = Json::parse(target.bytes);
  } catch (const Json::parse_error& e) {
    err << "quillstone-hook: " << target.userPath << " is not valid JSON (" << e.what()
        << "); nothing was changed.\n";
    return false;
  }
  if (!root.is_object()) {
    err << "quillstone-hook: " << target.userPath << " does not hold a JSON object; nothing was changed.\n";
    return false;
  }
  if (root.contains("hooks") && !root["hooks"].is_object()) {
    err << "quillstone-hook: \"hooks\" in " << target.userPath << " is not a JSON object; nothing was changed.\n";
    return false;
  }
  for (const char* event : kEvents) {
    if (root.contains("hooks") && root["hooks"].contains(event) && !root["hooks"][event].is_array()) {
      err << "quillstone-hook: \"hooks\".\"" << event << "\" in " << target.userPath
          << " is not a JSON array; nothing was changed.\n";
      return false;
    }
  }
  return true;
}

bool isHookEntry(const Json& hook, const std::string& subcommand) {
  return hook.is_object() && hook.contains("command") && hook["command"].is_string() &&
         isHookCommand(hook["command"].get<std::string>(), subcommand);
}

// Our hook entries running `subcommand` in an event's groups, as (group, hook) positions.
std::vector<std::pair<std::size_t, std::size_t>> findHooks(const Json& groups, const std::string& subcommand) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Json& group = groups[g];
    if (!group.is_object() || !group.contains("hooks") || !group["hooks"].is_array()) continue;
    for (std::size_t h = 0; h < group["hooks"].size(); ++h)
      if (isHookEntry(group["hooks"][h], subcommand)) found.emplace_back(g, h);
  }
  return found;
}

// Removes our entries running `subcommand`; a group left with no hooks by that goes too.
void removeHooks(Json& groups, const std::string& subcommand) {
  for (std::size_t g = groups.size(); g-- > 0;) {
    Json& group = groups[g];
    if (!group.is_object() || !group.contains("hooks") || !group["hooks"].is_array()) continue;
    Json& hooks = group["hooks"];
    bool removed = false;
    for (std::size_t h = hooks.size(); h-- > 0;) {
      if (isHookEntry(hooks[h], subcommand)) {
        hooks.erase(h);
        removed = true;
      }
    }
    if (removed && hooks.empty()) groups.erase(g);
  }
}

// Whether the settings hold any entry of ours, under any of our events.
bool hasAnyHook(const Json& root) {
  if (!root.contains("hooks")) return false;
  const Json& hooks = root["hooks"];
  for (std::size_t i = 0; i < std::size(kEvents); ++i)
    if (hooks.contains(kEvents[i]) && !findHooks(hooks[kEvents[i]], kSubcommands[i]).empty()) return true;
  return false;
}

std::string serialise(const Json& root, const Target& target) {
  std::string text = root.dump(2, ' ', false, Json::error_handler_t::strict);
  // Keep the file's own convention for the last line break.
  bool newline = !target.exists || (!target.bytes.empty() && target.bytes.back() == '\n');
  if (newline) text += "\n";
  return text;
}

bool save(const Target& target, const Json& root, std::ostream& err) {
  std::string error;
  if (target.exists) {
    // The backup sits beside the path the user knows; it is replaced, not
    // written through, should it be a link.
    std::string backup = target.userPath + kBackupSuffix;
    if (!replaceFile(backup, target.bytes, 0600, error)) {
      err << "quillstone-hook: " << error << "; nothing was changed.\n";
      return false;
    }
  } else {
    std::string dir = directoryOf(target.realPath);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      err << "quillstone-hook: cannot create " << dir << ": " << std::strerror(errno) << "\n";
      return false;
    }
  }
  if (!replaceFile(target.realPath, serialise(root, target), target.exists ? target.mode : 0600, error)) {
    err << "quillstone-hook: " << error << "\n";
    return false;
  }
  return true;
}

}  // namespace

std::string shellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::vector<std::string> shellWords(const std::string& command) {
  std::vector<std::string> words;
  std::optional<std::string> word;
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (word) words.push_back(*word);
      word.reset();
    } else if (c == '\'') {
      if (!word) word.emplace();
      auto end = command.find('\'', i + 1);
      if (end == std::string::npos) end = command.size();
      word->append(command, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      if (!word) word.emplace();
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\' && i + 1 < command.size() && std::strchr("\"\\$`\n", command[i + 1])) ++i;
        *word += command[i];
      }
    } else if (c == '\\' && i + 1 < command.size()) {
      if (!word) word.emplace();
      *word += command[++i];
    } else {
      if (!word) word.emplace();
      *word += c;
    }
  }
  if (word) words.push_back(*word);
  return words;
}

std::string hookCommand(const std::string& executable, const std::string& inboxDirectory) {
  return shellQuote(executable) + " notify " + shellQuote(inboxDirectory);
}

std::string sessionCommand(const std::string& executable, const std::string& recordsDirectory) {
  return shellQuote(executable) + " session " + shellQuote(recordsDirectory);
}

std::vector<Entry> entries(const std::string& executable, const std::string& inboxDirectory,
                           const std::string& recordsDirectory) {
  return {{kEvents[0], kSubcommands[0], hookCommand(executable, inboxDirectory)},
          {kEvents[1], kSubcommands[1], sessionCommand(executable, recordsDirectory)}};
}

bool isHookCommand(const std::string& command, const std::string& subcommand) {
  auto words = shellWords(command);
  return words.size() >= 2 && Paths::lastPathComponent(words[0]) == "quillstone-hook" && words[1] == subcommand;
}

std::string claudeSettingsPath() { return Paths::homeDirectory() + "/.claude/settings.json"; }

int install(const std::string& settingsPath, const std::vector<Entry>& ours, std::ostream& out, std::ostream& err) {
  Target target;
  Json root;
  if (!locate(settingsPath, target, err) || !parseSettings(target, root, err)) return 1;

  bool changed = false;
  for (const Entry& entry : ours) {
    Json& groups = root["hooks"][entry.event];
    if (groups.is_null()) groups = Json::array();
    auto found = findHooks(groups, entry.subcommand);
    if (found.size() == 1 &&
        groups[found[0].first]["hooks"][found[0].second]["command"].get<std::string>() == entry.command)
      continue;
    // An older copy (another install path or directory) is replaced, not doubled.
    removeHooks(groups, entry.subcommand);
    groups.push_back(
        Json{{"matcher", ""}, {"hooks", Json::array({Json{{"type", "command"}, {"command", entry.command}}})}});
    changed = true;
  }
  if (!changed) {
    out << "The Quillstone hooks are already installed in " << settingsPath << ".\n";
    return 0;
  }
  if (!save(target, root, err)) return 1;
  out << "Installed the Quillstone hooks in " << settingsPath;
  if (target.exists) out << " (previous file kept as " << settingsPath << kBackupSuffix << ")";
  out << ".\n";
  return 0;
}

int uninstall(const std::string& settingsPath, std::ostream& out, std::ostream& err) {
  Target target;
  Json root;
  if (!locate(settingsPath, target, err) || !parseSettings(target, root, err)) return 1;
  if (!target.exists || !hasAnyHook(root)) {
    out << "The Quillstone hooks are not installed in " << settingsPath << "; nothing was changed.\n";
    return 0;
  }
  Json& hooks = root["hooks"];
  for (std::size_t i = 0; i < std::size(kEvents); ++i) {
    if (!hooks.contains(kEvents[i])) continue;
    removeHooks(hooks[kEvents[i]], kSubcommands[i]);
    // Containers that only held our hooks go with them, restoring the file as it was.
    if (hooks[kEvents[i]].empty()) hooks.erase(kEvents[i]);
  }
  if (hooks.empty()) root.erase("hooks");
  if (!save(target, root, err)) return 1;
  out << "Removed the Quillstone hooks from " << settingsPath << " (previous file kept as " << settingsPath
      << kBackupSuffix << ").\n";
  return 0;
}

}  // namespace qs::HookInstaller
