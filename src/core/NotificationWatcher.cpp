#include "core/NotificationWatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <simdjson.h>

#include "core/JSONLine.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "core/TranscriptParser.h"

namespace qs::NotificationWatcher {

namespace {

constexpr double kLifetime = 90.0;
// A permission's path in the card: about what one line of it holds.
constexpr std::size_t kPathCharacters = 64;

Instant modificationTime(const struct stat& st) {
  return static_cast<Instant>(st.st_mtim.tv_sec) + static_cast<Instant>(st.st_mtim.tv_nsec) * 1e-9;
}

bool isRequestName(const std::string& name) {
  return name.find('/') == std::string::npos && Paths::pathExtension(name) == "json";
}

// Reads a plain file inside the directory without following a symlink or
// blocking on a FIFO; false when it is anything else or too large.
bool readPlainFile(int dirFd, const char* name, std::string& out) {
  int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::size_t>(st.st_size) <= kMaxRequestBytes;
  if (ok) {
    out.clear();
    char buf[8192];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      if (out.size() > kMaxRequestBytes) {
        ok = false;
        break;
      }
    }
  }
  close(fd);
  return ok;
}

bool parseRequest(simdjson::dom::parser& parser, std::string bytes, PermissionRequest& request) {
  if (!Text::isValidUtf8(bytes)) bytes = Text::sanitizeUtf8(bytes);
  simdjson::dom::element root;
  auto error = parser.parse(bytes).get(root);
  if (error && JSONLine::hasUnicodeEscape(bytes))
    error = parser.parse(JSONLine::withLoneSurrogatesReplaced(bytes)).get(root);
  if (error) return false;
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return false;
  std::string_view session;
  if (object["session_id"].get_string().get(session) != simdjson::SUCCESS) return false;
  request.sessionId = std::string(session);
  std::string_view text;
  if (object["message"].get_string().get(text) == simdjson::SUCCESS) request.message = std::string(text);
  else request.message = "Permission requested";
  std::string_view toolName;
  if (object["tool_name"].get_string().get(toolName) == simdjson::SUCCESS && !toolName.empty()) {
    std::string label = Text::sanitizeUtf8(toolName);
    simdjson::dom::object input;
    if (object["tool_input"].get_object().get(input) == simdjson::SUCCESS) {
      // What is asked for decides the answer: the whole path, not its file name.
      std::string_view path;
      const bool hasPath = (input["file_path"].get_string().get(path) == simdjson::SUCCESS && !path.empty()) ||
                           (input["path"].get_string().get(path) == simdjson::SUCCESS && !path.empty());
      const std::string argument =
          hasPath ? Paths::abbreviated(Text::replaceLineFeeds(Text::sanitizeUtf8(path)), Paths::homeDirectory(), kPathCharacters)
                  : TranscriptParser::primaryArgument(label, input);
      if (!argument.empty()) label += "(" + argument + ")";
    }
    request.tool = std::move(label);
  }
  return true;
}

}  // namespace

std::vector<PermissionRequest> pending(Instant now) { return pending(now, Paths::inboxDirectory()); }

std::vector<PermissionRequest> pending(Instant now, const std::string& inboxDirectory, bool removeExpired) {
  std::vector<PermissionRequest> requests;
  int dirFd = open(inboxDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return requests;
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return requests;
  }
  simdjson::dom::parser parser;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (!isRequestName(name)) continue;
    struct stat st;
    bool haveStat = fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Only plain files are requests: a directory or symlink that happens to
    // end in .json is neither read through nor deleted.
    if (haveStat && !S_ISREG(st.st_mode)) continue;
    Instant modified = haveStat ? modificationTime(st) : now;
    if (now - modified >= kLifetime) {
      if (removeExpired) unlinkat(dirFd, name.c_str(), 0);
      continue;
    }
    std::string bytes;
    if (!readPlainFile(dirFd, name.c_str(), bytes)) continue;
    PermissionRequest request;
    if (!parseRequest(parser, std::move(bytes), request)) continue;
    request.id = name;
    request.receivedAt = modified;
    requests.push_back(std::move(request));
  }
  closedir(dir);
  std::stable_sort(requests.begin(), requests.end(),
                   [](const PermissionRequest& a, const PermissionRequest& b) { return a.receivedAt > b.receivedAt; });
  return requests;
}

std::vector<PermissionRequest> keepRicher(const std::vector<PermissionRequest>& previous,
                                          std::vector<PermissionRequest> incoming) {
  auto richFileOfSession = [&](const PermissionRequest& poor) {
    return std::any_of(incoming.begin(), incoming.end(),
                       [&](const PermissionRequest& r) { return r.tool && r.sessionId == poor.sessionId; });
  };
  std::vector<PermissionRequest> out;
  out.reserve(incoming.size());
  for (const auto& r : incoming) {
    if (r.tool) {
      out.push_back(r);
      continue;
    }
    // A poorer second file of a session with a rich request adds no card.
    if (richFileOfSession(r)) continue;
    // The rich request's file, rewritten by a poorer one: the rich one stands, at the new time.
    auto earlier = std::find_if(previous.begin(), previous.end(), [&](const PermissionRequest& p) {
      return p.tool && p.id == r.id && p.sessionId == r.sessionId;
    });
    if (earlier == previous.end()) {
      out.push_back(r);
      continue;
    }
    PermissionRequest kept = *earlier;
    kept.receivedAt = r.receivedAt;
    out.push_back(std::move(kept));
  }
  return out;
}

void dismiss(const PermissionRequest& request) { dismiss(request, Paths::inboxDirectory()); }

void dismiss(const PermissionRequest& request, const std::string& inboxDirectory) {
  // The id comes from a file name we listed; anything that could reach
  // outside the directory or name a non-request is refused.
  if (!isRequestName(request.id) || request.id.find('\0') != std::string::npos) return;
  int dirFd = open(inboxDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  struct stat st;
  if (fstatat(dirFd, request.id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    unlinkat(dirFd, request.id.c_str(), 0);
  close(dirFd);
}

}  // namespace qs::NotificationWatcher
