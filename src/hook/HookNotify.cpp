#include "hook/HookNotify.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <simdjson.h>

#include "core/Text.h"

namespace qs::HookNotify {

namespace {

// Hook events are small; a permission event's tool input could be large,
// but Claude Code must never wait on us, so both size and time are capped.
constexpr std::size_t kMaxInput = 1 << 20;
constexpr int kReadTimeoutMs = 2000;
constexpr std::size_t kMaxNameStem = 128;

std::optional<std::string> stringField(simdjson::dom::object& object, const char* key) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
  return std::string(value);
}

bool asksForPermission(const std::string& message) {
  return Text::contains(Text::lowercased(message), "permission");
}

bool makeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  if (!makeDirectories(path.substr(0, slash))) return false;
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Excess input is still drained (and dropped) so the writer never sees a
// broken pipe.
bool readInput(std::string& out) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  bool tooLarge = false;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{0, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    if (n == 0) return !tooLarge;
    if (!tooLarge) {
      out.append(buf, static_cast<std::size_t>(n));
      if (out.size() > kMaxInput) {
        tooLarge = true;
        out.clear();
        out.shrink_to_fit();
      }
    }
  }
}

std::optional<Request> permissionRequest(std::string_view eventJson) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(eventJson.data(), eventJson.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object event;
  if (root.get_object().get(event) != simdjson::SUCCESS) return std::nullopt;
  auto name = stringField(event, "hook_event_name");
  auto sessionId = stringField(event, "session_id");
  if (!name || !sessionId || sessionId->empty()) return std::nullopt;

  if (*name == "Notification") {
    auto message = stringField(event, "message");
    simdjson::dom::element type;
    bool hasType = event["notification_type"].get(type) == simdjson::SUCCESS && !type.is_null();
    if (hasType) {
      std::string_view kind;
      if (type.get_string().get(kind) != simdjson::SUCCESS || kind != "permission_prompt") return std::nullopt;
    } else if (!message || !asksForPermission(*message)) {
      // Versions before notification_type tell the kinds apart only by the text.
      return std::nullopt;
    }
    if (message && message->empty()) message.reset();
    return Request{*sessionId, message};
  }
  if (*name == "PermissionRequest") {
    auto tool = stringField(event, "tool_name");
    std::string message = "Claude needs your permission";
    if (tool && !tool->empty()) message += " to use " + *tool;
    return Request{*sessionId, message};
  }
  return std::nullopt;
}

std::string inboxFileName(const std::string& sessionId) {
  std::string stem;
  for (char c : sessionId) {
    if (stem.size() >= kMaxNameStem) break;
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    stem += safe ? c : '_';
  }
  return stem + ".json";
}

bool writePrivateFile(const std::string& directory, const std::string& name, const std::string& bytes) {
  if (!makeDirectories(directory)) return false;
  int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;

  // The temporary name has no .json ending, so a reader never takes a half-written file.
  std::random_device entropy;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = ".quillstone-hook-" + std::to_string(getpid()) + "-" + std::to_string(entropy()) + ".tmp";
    fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    close(dirFd);
    return false;
  }
  bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, bytes);
  ok = close(fd) == 0 && ok;
  ok = ok && renameat(dirFd, temp.c_str(), dirFd, name.c_str()) == 0;
  if (!ok) unlinkat(dirFd, temp.c_str(), 0);
  close(dirFd);
  return ok;
}

bool writeRequest(const std::string& inboxDirectory, const Request& request) {
  nlohmann::ordered_json body = {{"session_id", request.sessionId}};
  if (request.message) body["message"] = *request.message;
  std::string bytes = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  return writePrivateFile(inboxDirectory, inboxFileName(request.sessionId), bytes);
}

void run(const std::string& inboxDirectory) {
  std::string input;
  if (!readInput(input)) return;
  try {
    if (auto request = permissionRequest(input)) writeRequest(inboxDirectory, *request);
  } catch (...) {
    // Whatever goes wrong, Claude Code carries on undisturbed.
  }
}

}  // namespace qs::HookNotify
