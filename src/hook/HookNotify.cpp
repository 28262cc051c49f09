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

#include "core/JSONLine.h"
#include "core/NotificationWatcher.h"
#include "core/Text.h"

namespace qs::HookNotify {

namespace {

using Json = nlohmann::ordered_json;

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


// The simdjson value as a JSON value of the writer. simdjson's own depth
// limit bounds the recursion.
Json toJson(simdjson::dom::element element) {
  switch (element.type()) {
    case simdjson::dom::element_type::OBJECT: {
      Json out = Json::object();
      for (auto field : simdjson::dom::object(element)) out[std::string(field.key)] = toJson(field.value);
      return out;
    }
    case simdjson::dom::element_type::ARRAY: {
      Json out = Json::array();
      for (auto item : simdjson::dom::array(element)) out.push_back(toJson(item));
      return out;
    }
    case simdjson::dom::element_type::STRING: return std::string(std::string_view(element));
    case simdjson::dom::element_type::INT64: return std::int64_t(element);
    case simdjson::dom::element_type::UINT64: return std::uint64_t(element);
    case simdjson::dom::element_type::DOUBLE: return double(element);
    case simdjson::dom::element_type::BOOL: return bool(element);
    default: return nullptr;
  }
}

// The first `bytes` bytes of a UTF-8 text, cut back to a character boundary.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Every string value (not key) longer than `limit` bytes, cut to at most that.
Json withStringsCut(const Json& value, std::size_t limit) {
  if (value.is_string()) return utf8Prefix(value.get<std::string>(), limit);
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = withStringsCut(it.value(), limit);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(withStringsCut(item, limit));
    return out;
  }
  return value;
}

std::string dumped(const Json& body) {
  return body.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::optional<std::string> inboxText(const Request& request) {
  const std::size_t limit = NotificationWatcher::kMaxRequestBytes;
  auto body = [&](bool withMessage, const Json* toolInput) {
    Json out = {{"session_id", request.sessionId}};
    if (withMessage && request.message) out["message"] = utf8Prefix(*request.message, limit / 4);
    if (request.toolName) out["tool_name"] = utf8Prefix(*request.toolName, 1024);
    if (toolInput) out["tool_input"] = *toolInput;
    return out;
  };
  if (request.toolInput) {
    Json input = Json::parse(*request.toolInput, nullptr, false);
    if (!input.is_discarded()) {
      std::string text = dumped(body(true, &input));
      if (text.size() <= limit) return text;
      // The longest cut of the strings that still fits: a search over the cut length.
      std::size_t low = 0, high = limit;
      std::optional<std::string> best;
      while (low <= high) {
        std::size_t mid = low + (high - low) / 2;
        Json cut = withStringsCut(input, mid);
        std::string attempt = dumped(body(true, &cut));
        if (attempt.size() <= limit) {
          best = std::move(attempt);
          low = mid + 1;
        } else {
          if (mid == 0) break;
          high = mid - 1;
        }
      }
      if (best) return best;
    }
  }
  for (bool withMessage : {true, false}) {
    std::string text = dumped(body(withMessage, nullptr));
    if (text.size() <= limit) return text;
  }
  return std::nullopt;
}

std::optional<Request> permissionRequest(std::string_view eventJson) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string repaired;
  auto error = parser.parse(eventJson.data(), eventJson.size()).get(root);
  if (error && JSONLine::hasUnicodeEscape(eventJson)) {
    repaired = JSONLine::withLoneSurrogatesReplaced(eventJson);
    error = parser.parse(repaired).get(root);
  }
  if (error != simdjson::SUCCESS) return std::nullopt;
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
    return Request{*sessionId, message, std::nullopt, std::nullopt};
  }
  if (*name == "PermissionRequest") {
    auto tool = stringField(event, "tool_name");
    std::string message = "Claude needs your permission";
    if (tool && !tool->empty()) message += " to use " + *tool;
    Request request{*sessionId, message, tool, std::nullopt};
    simdjson::dom::element input;
    if (event["tool_input"].get(input) == simdjson::SUCCESS && input.is_object())
      request.toolInput = toJson(input).dump(-1, ' ', false, Json::error_handler_t::replace);
    return request;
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

// True when the session's file names a tool: Claude Code sends the Notification
// of a prompt after its PermissionRequest, and the poorer one must not replace it.
bool holdsToolOf(const std::string& inboxDirectory, const std::string& name) {
  const int fd = open((inboxDirectory + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::string bytes(NotificationWatcher::kMaxRequestBytes, '\0');
  const ssize_t n = read(fd, bytes.data(), bytes.size());
  if (n > 0) {
    // The file stands for the newer prompt now: its 90 seconds start again.
    futimens(fd, nullptr);
  }
  close(fd);
  if (n <= 0) return false;
  bytes.resize(std::size_t(n));
  simdjson::dom::parser parser;
  std::string_view tool;
  return parser.parse(bytes)["tool_name"].get_string().get(tool) == simdjson::SUCCESS && !tool.empty();
}

bool writeRequest(const std::string& inboxDirectory, const Request& request) {
  if (!request.toolName && holdsToolOf(inboxDirectory, inboxFileName(request.sessionId))) return true;
  auto text = inboxText(request);
  return text && writePrivateFile(inboxDirectory, inboxFileName(request.sessionId), *text);
}

// Reads stdin until end of file; false when it is too large or too slow.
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
