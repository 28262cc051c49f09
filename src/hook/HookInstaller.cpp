#include "hook/HookInstaller.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "core/Paths.h"
#include "hook/JsonSpan.h"

namespace qs::HookInstaller {

using Json = nlohmann::ordered_json;

namespace {

const char* kBackupSuffix = ".quillstone-backup";
const char* kTempSuffix = ".quillstone-hook.tmp";
const char* kRecordSuffix = ".quillstone-install";

std::string directoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The one temporary name used to replace `path`: fixed, so a run killed
// half-way leaves at most this file, which the next run removes.
std::string tempPathFor(const std::string& path) {
  return directoryOf(path) + "/." + Paths::lastPathComponent(path) + kTempSuffix;
}

// ---- Editing the settings text -------------------------------------------

struct Slot {
  std::size_t begin, end;
};

// The elements of a container: members from their key to the end of their value.
std::vector<Slot> slotsOf(const JsonSpan& container) {
  std::vector<Slot> out;
  for (const auto& m : container.members) out.push_back({m.keyBegin, m.value.end});
  for (const auto& i : container.items) out.push_back({i.begin, i.end});
  return out;
}

std::string splice(std::string_view text, std::size_t from, std::size_t to, std::string_view insert) {
  std::string out;
  out.reserve(text.size() + insert.size());
  out.append(text.substr(0, from));
  out.append(insert);
  out.append(text.substr(to));
  return out;
}

// Leading blanks of the line that holds `pos`.
std::string lineIndent(std::string_view text, std::size_t pos) {
  std::size_t start = 0;
  if (pos > 0)
    if (auto feed = text.rfind('\n', pos - 1); feed != std::string_view::npos) start = feed + 1;
  std::size_t end = start;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(start, end - start));
}

// Removes element `index` with one separator: the one before it, or (first
// element) the one after it, or (only element) everything inside the
// brackets, which then hold `blank`. Undoes appendElement exactly.
std::string removeElement(std::string_view text, const JsonSpan& container, std::size_t index,
                          std::string_view blank = {}) {
  auto slots = slotsOf(container);
  std::size_t from, to;
  if (slots.size() == 1) {
    return splice(text, container.begin + 1, container.end - 1, blank);
  } else if (index > 0) {
    from = slots[index - 1].end;
    to = slots[index].end;
  } else {
    from = slots[0].begin;
    to = slots[1].begin;
  }
  return splice(text, from, to, "");
}

// How the file lays out its text: the indentation step and whether it spans lines.
struct Layout {
  bool pretty = true;
  std::string unit = "  ";
};

Layout layoutOf(std::string_view text, const JsonSpan& root) {
  Layout layout;
  if (root.members.empty()) return layout;
  std::string_view before = text.substr(root.begin + 1, root.members.front().keyBegin - root.begin - 1);
  auto feed = before.rfind('\n');
  layout.pretty = feed != std::string_view::npos;
  if (!layout.pretty) return layout;
  std::string indent(before.substr(feed + 1));
  std::string outer = lineIndent(text, root.begin);
  if (indent.size() > outer.size() && indent.starts_with(outer)) layout.unit = indent.substr(outer.size());
  return layout;
}

// The value as JSON text: on one line, or (with `indent`, the indentation
// of the line it starts on) spread over lines in the file's step. The step is
// the file's own text, any length: dumped one blank per level, then each
// line's blanks are replaced (a dumped string never holds a raw line feed).
std::string render(const Json& value, const Layout& layout, const std::optional<std::string>& indent) {
  if (!indent) return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  const std::string unit = layout.unit.empty() ? std::string("  ") : layout.unit;
  const std::string text = value.dump(1, ' ', false, Json::error_handler_t::strict);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] != '\n') continue;
    out += *indent;
    std::size_t depth = 0;
    while (i + 1 < text.size() && text[i + 1] == ' ') {
      ++depth;
      ++i;
    }
    for (std::size_t d = 0; d < depth; ++d) out += unit;
  }
  return out;
}

// Appends a member (`key` set) or an item to the container, laid out like
// the elements before it.
std::string appendElement(std::string_view text, const JsonSpan& container, const Layout& layout,
                          const std::optional<std::string>& key, const Json& value) {
  auto element = [&](const std::optional<std::string>& indent) {
    std::string out;
    if (key) {
      std::string colon = indent ? ": " : ":";
      if (!container.members.empty()) {
        const auto& last = container.members.back();
        colon = std::string(text.substr(last.keyEnd, last.value.begin - last.keyEnd));
      }
      out = Json(*key).dump(-1, ' ', false, Json::error_handler_t::strict) + colon;
    }
    return out + render(value, layout, indent);
  };
  auto slots = slotsOf(container);
  if (!slots.empty()) {
    std::size_t sepFrom = container.begin + 1;
    if (slots.size() >= 2) sepFrom = text.find(',', slots[slots.size() - 2].end) + 1;
    std::string sep(text.substr(sepFrom, slots.back().begin - sepFrom));
    std::optional<std::string> indent;
    if (auto feed = sep.rfind('\n'); feed != std::string::npos) indent = sep.substr(feed + 1);
    return splice(text, slots.back().end, slots.back().end, "," + sep + element(indent));
  }
  if (!layout.pretty) return splice(text, container.begin + 1, container.end - 1, element(std::nullopt));
  const std::string outer = lineIndent(text, container.begin);
  const std::string inner = outer + layout.unit;
  return splice(text, container.begin + 1, container.end - 1, "\n" + inner + element(inner) + "\n" + outer);
}

// ---- Our hooks in the parsed settings ----------------------------------------

bool isOurEntry(const JsonSpan& hook) {
  if (hook.kind != JsonSpan::Kind::object) return false;
  const JsonSpan* command = hook.find("command");
  return command && command->kind == JsonSpan::Kind::string && isHookCommand(command->text);
}

const JsonSpan* groupHooks(const JsonSpan& group) {
  if (group.kind != JsonSpan::Kind::object) return nullptr;
  const JsonSpan* hooks = group.find("hooks");
  return hooks && hooks->kind == JsonSpan::Kind::array ? hooks : nullptr;
}

// "Ours only": holds something, and all of it is ours. An empty container
// is the user's and stays.
bool groupIsOurs(const JsonSpan& group) {
  const JsonSpan* hooks = groupHooks(group);
  if (!hooks || hooks->items.empty()) return false;
  for (const auto& h : hooks->items)
    if (!isOurEntry(h)) return false;
  return true;
}

bool eventIsOurs(const JsonSpan& groups) {
  if (groups.kind != JsonSpan::Kind::array || groups.items.empty()) return false;
  for (const auto& g : groups.items)
    if (!groupIsOurs(g)) return false;
  return true;
}

bool hooksAreOurs(const JsonSpan& hooks) {
  if (hooks.members.empty()) return false;
  for (const auto& m : hooks.members)
    if (!eventIsOurs(m.value)) return false;
  return true;
}

std::size_t indexOf(const JsonSpan& container, const JsonSpan::Member* member) {
  return static_cast<std::size_t>(member - container.members.data());
}

// The parsed settings, checked for the shape our edits need.
std::optional<JsonSpan> parseSettings(std::string_view text, const std::vector<Entry>& wanted, std::string& error) {
  auto root = parseJsonSpan(text, error);
  if (!root) {
    error = "is not valid JSON (" + error + ")";
    return std::nullopt;
  }
  if (root->kind != JsonSpan::Kind::object) {
    error = "does not hold a JSON object";
    return std::nullopt;
  }
  const JsonSpan* hooks = root->find("hooks");
  if (!hooks) return root;
  if (hooks->kind != JsonSpan::Kind::object) {
    error = "has a \"hooks\" that is not a JSON object";
    return std::nullopt;
  }
  for (const Entry& entry : wanted) {
    const JsonSpan* groups = hooks->find(entry.event);
    if (groups && groups->kind != JsonSpan::Kind::array) {
      error = "has a \"hooks\".\"" + entry.event + "\" that is not a JSON array";
      return std::nullopt;
    }
  }
  return root;
}

// What the record allows for a container: removing it whole, and the blank
// it held before the install filled it.
struct Undo {
  const InstallRecord* record;
  bool mayRemove(const std::string& path) const {
    if (!record) return true;
    for (const auto& c : record->created)
      if (c == path) return true;
    return false;
  }
  std::string_view blank(const std::string& path) const {
    if (record)
      for (const auto& [p, b] : record->blanks)
        if (p == path) return b;
    return {};
  }
};

// Removes the largest piece that holds only hooks of ours (all of "hooks",
// one event, one group, or one entry) and that `undo` lets go; false when
// there is none.
bool removeOne(std::string& text, const JsonSpan& root, const Undo& undo) {
  const JsonSpan::Member* hooksMember = root.findMember("hooks");
  if (!hooksMember || hooksMember->value.kind != JsonSpan::Kind::object) return false;
  const JsonSpan& hooks = hooksMember->value;
  if (hooksAreOurs(hooks) && undo.mayRemove("hooks")) {
    text = removeElement(text, root, indexOf(root, hooksMember), undo.blank(""));
    return true;
  }
  for (std::size_t e = 0; e < hooks.members.size(); ++e) {
    const JsonSpan& groups = hooks.members[e].value;
    if (groups.kind != JsonSpan::Kind::array) continue;
    const std::string path = "hooks/" + hooks.members[e].key;
    if (eventIsOurs(groups) && undo.mayRemove(path)) {
      text = removeElement(text, hooks, e, undo.blank("hooks"));
      return true;
    }
    for (std::size_t g = 0; g < groups.items.size(); ++g) {
      if (groupIsOurs(groups.items[g])) {
        text = removeElement(text, groups, g, undo.blank(path));
        return true;
      }
      const JsonSpan* list = groupHooks(groups.items[g]);
      if (!list) continue;
      for (std::size_t h = 0; h < list->items.size(); ++h) {
        if (isOurEntry(list->items[h])) {
          text = removeElement(text, *list, h);
          return true;
        }
      }
    }
  }
  return false;
}

// Whether every container the record names is still there; a record the
// user's later edits outdated would take away the wrong things.
bool recordFits(const JsonSpan& root, const InstallRecord& record) {
  auto present = [&](const std::string& path) {
    if (path.empty()) return true;
    const JsonSpan* hooks = root.find("hooks");
    if (!hooks || hooks->kind != JsonSpan::Kind::object) return false;
    if (path == "hooks") return true;
    if (!path.starts_with("hooks/")) return false;
    const JsonSpan* groups = hooks->find(std::string_view(path).substr(6));
    return groups && groups->kind == JsonSpan::Kind::array;
  };
  for (const auto& c : record.created)
    if (!present(c)) return false;
  for (const auto& b : record.blanks)
    if (!present(b.first)) return false;
  return true;
}

std::string inside(std::string_view text, const JsonSpan& container) {
  return std::string(text.substr(container.begin + 1, container.end - container.begin - 2));
}

// Whether the settings hold exactly the wanted hooks of ours, one each.
bool hasExactly(std::string_view text, const JsonSpan& root, const std::vector<Entry>& wanted) {
  std::vector<Entry> found;
  if (const JsonSpan* hooks = root.find("hooks"))
    for (const auto& event : hooks->members)
      for (const auto& group : event.value.items)
        if (const JsonSpan* list = groupHooks(group))
          for (const auto& hook : list->items)
            if (isOurEntry(hook)) {
              const JsonSpan* timeout = hook.find("timeout");
              int seconds = -1;
              if (!timeout) seconds = 0;
              else if (timeout->kind == JsonSpan::Kind::number && timeout->end - timeout->begin <= 9 &&
                       text.substr(timeout->begin, timeout->end - timeout->begin).find_first_not_of("0123456789") ==
                           std::string_view::npos)
                seconds = std::stoi(std::string(text.substr(timeout->begin, timeout->end - timeout->begin)));
              found.push_back({event.key, hook.find("command")->text, seconds});
            }
  if (found.size() != wanted.size()) return false;
  for (const Entry& entry : wanted) {
    bool present = false;
    for (const Entry& f : found)
      present = present || (f.event == entry.event && f.command == entry.command && f.timeout == entry.timeout);
    if (!present) return false;
  }
  return true;
}

Json groupFor(const Entry& entry) {
  Json hook = Json{{"type", "command"}, {"command", entry.command}};
  if (entry.timeout > 0) hook["timeout"] = entry.timeout;
  return Json{{"matcher", ""}, {"hooks", Json::array({hook})}};
}

// ---- The settings file -------------------------------------------------------

bool readWhole(const std::string& path, std::string& out, std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "not a regular file";
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxSettingsBytes) {
      error = "larger than 16 MiB";
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// Replaces `path` by a file holding `bytes`: a temporary file in the same
// directory, flushed, then renamed over it, so a crash leaves the old or the
// new settings, never half of them.
bool replaceFile(const std::string& path, const std::string& bytes, mode_t mode, std::string& error) {
  const std::string temp = tempPathFor(path);
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + temp + ": " + std::strerror(errno);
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
    return false;
  }
  // The rename itself reaches the disk with the directory.
  int dirFd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

// Earlier versions named their temporary files ".quillstone-hook-PID-N.tmp";
// those of killed runs stayed for good. Only plain files of that name go.
void removeRandomTemporaries(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(".quillstone-hook-") || !name.ends_with(".tmp")) continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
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
    err << "quillstone-hook: cannot read " << settingsPath << ": " << std::strerror(errno) << "; nothing was changed.\n";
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
      err << "quillstone-hook: cannot read " << resolved << ": " << std::strerror(errno) << "; nothing was changed.\n";
      return false;
    }
  }
  if (!S_ISREG(st.st_mode)) {
    err << "quillstone-hook: " << target.realPath << " is not a regular file; nothing was changed.\n";
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSettingsBytes) {
    err << "quillstone-hook: " << target.realPath << " is larger than 16 MiB; nothing was changed.\n";
    return false;
  }
  std::string error;
  if (!readWhole(target.realPath, target.bytes, error)) {
    err << "quillstone-hook: cannot read " << target.realPath << ": " << error << "; nothing was changed.\n";
    return false;
  }
  target.exists = true;
  target.mode = st.st_mode & 07777;
  // What a run killed half-way left behind.
  unlink(tempPathFor(target.realPath).c_str());
  unlink(tempPathFor(target.userPath + kBackupSuffix).c_str());
  removeRandomTemporaries(directoryOf(target.realPath));
  removeRandomTemporaries(directoryOf(target.userPath));
  return true;
}

bool save(const Target& target, const std::string& text, std::ostream& err) {
  std::string error;
  if (target.exists) {
    // Root may write anything: the owner's write bit, not access(), says
    // whether the user meant the file to change.
    if (!(target.mode & S_IWUSR)) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(target.mode));
      err << "quillstone-hook: " << target.realPath << " is read-only (mode " << mode
          << "); nothing was changed.\n";
      return false;
    }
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
  if (!replaceFile(target.realPath, text, target.exists ? target.mode : 0600, error)) {
    err << "quillstone-hook: " << error << "\n";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> withoutHooks(std::string_view original, bool& changed, std::string& error,
                                        const InstallRecord* record) {
  changed = false;
  std::string text(original);
  Undo undo{record};
  if (record) {
    auto root = parseSettings(text, entries({}, {}, {}), error);
    if (!root) return std::nullopt;
    if (!recordFits(*root, *record)) undo.record = nullptr;
  }
  // Each step removes at least one entry, so the file bounds the steps.
  for (;;) {
    // The events of our table must have the right shape here too.
    auto root = parseSettings(text, entries({}, {}, {}), error);
    if (!root) return std::nullopt;
    if (!removeOne(text, *root, undo)) return text;
    changed = true;
  }
}

std::optional<std::string> withHooks(std::string_view original, const std::vector<Entry>& wanted, bool& changed,
                                     std::string& error, const InstallRecord* previous, InstallRecord* made) {
  changed = false;
  auto root = parseSettings(original, wanted, error);
  if (!root) return std::nullopt;
  if (hasExactly(original, *root, wanted)) return std::string(original);
  // An older copy (another install path or inbox) is replaced, not doubled.
  bool removed = false;
  auto text = withoutHooks(original, removed, error, previous);
  if (!text) return std::nullopt;
  InstallRecord record;
  if (previous) record.createdFile = previous->createdFile;
  for (const Entry& entry : wanted) {
    root = parseSettings(*text, wanted, error);
    if (!root) return std::nullopt;
    const Layout layout = layoutOf(*text, *root);
    const JsonSpan* hooks = root->find("hooks");
    const JsonSpan* groups = hooks ? hooks->find(entry.event) : nullptr;
    const std::string path = "hooks/" + entry.event;
    if (!hooks) {
      if (root->members.empty()) record.blanks.emplace_back("", inside(*text, *root));
      record.created.push_back("hooks");
      record.created.push_back(path);
      Json value = Json::object();
      value[entry.event] = Json::array({groupFor(entry)});
      *text = appendElement(*text, *root, layout, std::string("hooks"), value);
    } else if (!groups) {
      if (hooks->members.empty()) record.blanks.emplace_back("hooks", inside(*text, *hooks));
      record.created.push_back(path);
      *text = appendElement(*text, *hooks, layout, entry.event, Json::array({groupFor(entry)}));
    } else {
      if (groups->items.empty()) record.blanks.emplace_back(path, inside(*text, *groups));
      *text = appendElement(*text, *groups, layout, std::nullopt, groupFor(entry));
    }
  }
  changed = true;
  if (made) *made = std::move(record);
  return text;
}

std::string InstallRecord::toJson() const {
  nlohmann::json blankObject = nlohmann::json::object();
  for (const auto& [path, blank] : blanks) blankObject[path] = blank;
  nlohmann::json j = {{"createdFile", createdFile}, {"created", created}, {"blanks", blankObject}};
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<InstallRecord> InstallRecord::fromJson(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  InstallRecord record;
  auto file = j.find("createdFile");
  auto created = j.find("created");
  auto blanks = j.find("blanks");
  if (file == j.end() || !file->is_boolean() || created == j.end() || !created->is_array() || blanks == j.end() ||
      !blanks->is_object())
    return std::nullopt;
  record.createdFile = file->get<bool>();
  for (const auto& c : *created) {
    if (!c.is_string()) return std::nullopt;
    record.created.push_back(c.get<std::string>());
  }
  for (const auto& [path, blank] : blanks->items()) {
    if (!blank.is_string()) return std::nullopt;
    const auto& b = blank.get_ref<const std::string&>();
    // Only blanks go back between brackets, never text that could change a value.
    if (b.find_first_not_of(" \t\r\n") != std::string::npos) return std::nullopt;
    record.blanks.emplace_back(path, b);
  }
  return record;
}

std::string recordPath(const std::string& settingsPath) { return settingsPath + kRecordSuffix; }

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
  return {
      {"Notification", hookCommand(executable, inboxDirectory)},
      {"PermissionRequest", hookCommand(executable, inboxDirectory), kPermissionTimeoutSeconds},
      {"SessionStart", sessionCommand(executable, recordsDirectory)},
  };
}

bool isHookCommand(const std::string& command) {
  auto words = shellWords(command);
  return words.size() >= 2 && Paths::lastPathComponent(words[0]) == "quillstone-hook";
}

std::string claudeSettingsPath() { return Paths::homeDirectory() + "/.claude/settings.json"; }

namespace {

std::optional<InstallRecord> loadRecord(const std::string& settingsPath) {
  std::string bytes, error;
  if (!readWhole(recordPath(settingsPath), bytes, error)) return std::nullopt;
  return InstallRecord::fromJson(bytes);
}

}  // namespace

int install(const std::string& settingsPath, const std::vector<Entry>& wanted, std::ostream& out,
            std::ostream& err) {
  try {
    Target target;
    if (!locate(settingsPath, target, err)) return 1;
    bool changed = false;
    std::string error;
    // A record left beside a file that is gone describes nothing any more.
    const auto previous = target.exists ? loadRecord(settingsPath) : std::nullopt;
    InstallRecord made;
    auto text = withHooks(target.exists ? target.bytes : std::string("{}\n"), wanted, changed, error,
                          previous ? &*previous : nullptr, &made);
    if (!text) {
      err << "quillstone-hook: " << settingsPath << " " << error << "; nothing was changed.\n";
      return 1;
    }
    if (!changed) {
      out << "The Quillstone permission hook is already installed in " << settingsPath << ".\n";
      return 0;
    }
    if (!target.exists) made.createdFile = true;
    if (!save(target, *text, err)) return 1;
    // Without its record the uninstall still works, only less exactly: a
    // record that cannot be written does not undo the install.
    if (!replaceFile(recordPath(settingsPath), made.toJson(), 0600, error))
      err << "quillstone-hook: " << error << "\n";
    out << "Installed the Quillstone permission hook in " << settingsPath;
    if (target.exists) out << " (previous file kept as " << settingsPath << kBackupSuffix << ")";
    out << ".\n";
    return 0;
  } catch (const std::exception& e) {
    err << "quillstone-hook: cannot install the hook in " << settingsPath << " (" << e.what()
        << "); nothing was changed.\n";
    return 1;
  }
}

int uninstall(const std::string& settingsPath, std::ostream& out, std::ostream& err) {
  try {
    Target target;
    if (!locate(settingsPath, target, err)) return 1;
    bool changed = false;
    std::string error;
    std::optional<std::string> text;
    const auto record = target.exists ? loadRecord(settingsPath) : std::nullopt;
    if (target.exists) {
      text = withoutHooks(target.bytes, changed, error, record ? &*record : nullptr);
      if (!text) {
        err << "quillstone-hook: " << settingsPath << " " << error << "; nothing was changed.\n";
        return 1;
      }
    }
    if (!changed) {
      out << "The Quillstone permission hook is not installed in " << settingsPath << "; nothing was changed.\n";
      return 0;
    }
    // The file install created holds nothing of the user's once ours is out.
    if (record && record->createdFile && *text == "{}\n" && target.realPath == target.userPath) {
      if (unlink(target.realPath.c_str()) != 0) {
        err << "quillstone-hook: cannot remove " << target.realPath << ": " << std::strerror(errno) << "\n";
        return 1;
      }
      unlink(recordPath(settingsPath).c_str());
      out << "Removed the Quillstone permission hook and " << settingsPath << ", which its install had created.\n";
      return 0;
    }
    if (!save(target, *text, err)) return 1;
    unlink(recordPath(settingsPath).c_str());
    out << "Removed the Quillstone permission hook from " << settingsPath << " (previous file kept as "
        << settingsPath << kBackupSuffix << ").\n";
    return 0;
  } catch (const std::exception& e) {
    err << "quillstone-hook: cannot remove the hook from " << settingsPath << " (" << e.what()
        << "); nothing was changed.\n";
    return 1;
  }
}

}  // namespace qs::HookInstaller
