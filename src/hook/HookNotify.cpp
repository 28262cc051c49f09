#include "hook/HookNotify.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>
#include <simdjson.h>

#include "core/JSONLine.h"
#include "core/NotificationWatcher.h"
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


// The first `bytes` bytes of a UTF-8 text, cut back to a character boundary.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// How many bytes escaping adds for one byte of a string.
std::size_t escapeGrowth(unsigned char c) {
  if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 1;
  return c < 0x20 ? 5 : 0;
}

// A valid UTF-8 text as a JSON string.
void appendQuoted(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// The tool input, laid out once so that the size of its text for any cut of
// its string values is a sum over the values longer than the cut: the search
// for the longest cut that fits tries many, and the hook must stay linear in
// its input (a rewrite per try, or an insertion that searches the keys, made
// ten thousand keys take seconds).
class CutInput {
 public:
  bool parse(std::string_view json) {
    if (parser_.parse(json.data(), json.size()).get(root_) != simdjson::SUCCESS) return false;
    measure(root_);
    std::sort(values_.begin(), values_.end(),
              [](const Value& a, const Value& b) { return a.raw.size() > b.raw.size(); });
    shorterTotal_.assign(values_.size() + 1, 0);
    for (std::size_t i = values_.size(); i-- > 0;) shorterTotal_[i] = shorterTotal_[i + 1] + values_[i].escapedSize;
    return true;
  }

  // The size of the text with every string value cut to at most `cut` bytes.
  std::size_t size(std::size_t cut) const {
    // Values are longest first: those past `first` are not cut at all.
    auto first = std::partition_point(values_.begin(), values_.end(),
                                      [&](const Value& v) { return v.raw.size() > cut; });
    std::size_t total = fixed_ + shorterTotal_[static_cast<std::size_t>(first - values_.begin())];
    for (auto v = values_.begin(); v != first; ++v) total += escapedPrefixSize(*v, utf8Prefix(v->raw, cut).size());
    return total;
  }

  void write(std::string& out, std::size_t cut) const { write(out, root_, cut); }

 private:
  struct Value {
    std::string_view raw;
    std::size_t escapesBegin, escapesEnd;  // its bytes that grow, in escapeAt_
    std::size_t escapedSize;               // quotes included
  };

  void measure(simdjson::dom::element element) {
    switch (element.type()) {
      case simdjson::dom::element_type::OBJECT: {
        fixed_ += 2;
        bool first = true;
        for (auto field : simdjson::dom::object(element)) {
          fixed_ += first ? 0 : 1;
          first = false;
          fixed_ += 3 + field.key.size();  // quotes and colon
          for (char c : field.key) fixed_ += escapeGrowth(static_cast<unsigned char>(c));
          measure(field.value);
        }
        return;
      }
      case simdjson::dom::element_type::ARRAY: {
        fixed_ += 2;
        bool first = true;
        for (auto item : simdjson::dom::array(element)) {
          fixed_ += first ? 0 : 1;
          first = false;
          measure(item);
        }
        return;
      }
      case simdjson::dom::element_type::STRING: {
        Value v{std::string_view(element), escapeAt_.size(), 0, 0};
        for (std::size_t i = 0; i < v.raw.size(); ++i) {
          if (std::size_t grows = escapeGrowth(static_cast<unsigned char>(v.raw[i]))) {
            escapeAt_.push_back(i);
            growthBefore_.push_back(growthBefore_.back() + grows);
          }
        }
        v.escapesEnd = escapeAt_.size();
        v.escapedSize = escapedPrefixSize(v, v.raw.size());
        values_.push_back(v);
        return;
      }
      default: fixed_ += simdjson::to_string(element).size();
    }
  }

  // The escaped size, quotes included, of the value's first `bytes` bytes.
  std::size_t escapedPrefixSize(const Value& v, std::size_t bytes) const {
    auto begin = escapeAt_.begin() + static_cast<std::ptrdiff_t>(v.escapesBegin);
    auto end = escapeAt_.begin() + static_cast<std::ptrdiff_t>(v.escapesEnd);
    auto stop = static_cast<std::size_t>(std::lower_bound(begin, end, bytes) - escapeAt_.begin());
    return 2 + bytes + growthBefore_[stop] - growthBefore_[v.escapesBegin];
  }

  void write(std::string& out, simdjson::dom::element element, std::size_t cut) const {
    switch (element.type()) {
      case simdjson::dom::element_type::OBJECT: {
        out += '{';
        bool first = true;
        for (auto field : simdjson::dom::object(element)) {
          if (!first) out += ',';
          first = false;
          appendQuoted(out, field.key);
          out += ':';
          write(out, field.value, cut);
        }
        out += '}';
        return;
      }
      case simdjson::dom::element_type::ARRAY: {
        out += '[';
        bool first = true;
        for (auto item : simdjson::dom::array(element)) {
          if (!first) out += ',';
          first = false;
          write(out, item, cut);
        }
        out += ']';
        return;
      }
      case simdjson::dom::element_type::STRING: appendQuoted(out, utf8Prefix(std::string_view(element), cut)); return;
      default: out += simdjson::to_string(element);
    }
  }

  simdjson::dom::parser parser_;
  simdjson::dom::element root_;
  std::size_t fixed_ = 0;  // every byte beside the string values
  std::vector<Value> values_;
  std::vector<std::size_t> shorterTotal_;  // escaped sizes of values_[i..]
  std::vector<std::size_t> escapeAt_;
  std::vector<std::size_t> growthBefore_ = {0};  // growth of the escapes before escapeAt_[i]
};

}  // namespace

std::optional<std::string> inboxText(const Request& request) {
  const std::size_t limit = NotificationWatcher::kMaxRequestBytes;
  auto head = [&](bool withMessage) {
    std::string out = "{\"session_id\":";
    appendQuoted(out, Text::sanitizeUtf8(request.sessionId));
    if (withMessage && request.message) {
      out += ",\"message\":";
      appendQuoted(out, utf8Prefix(Text::sanitizeUtf8(*request.message), limit / 4));
    }
    if (request.toolName) {
      out += ",\"tool_name\":";
      appendQuoted(out, utf8Prefix(Text::sanitizeUtf8(*request.toolName), 1024));
    }
    return out;
  };
  const std::string tail = "}\n";
  if (request.toolInput) {
    CutInput input;
    if (input.parse(*request.toolInput)) {
      const std::string before = head(true) + ",\"tool_input\":";
      auto fits = [&](std::size_t cut) { return before.size() + input.size(cut) + tail.size() <= limit; };
      // The longest cut of the strings that still fits: a search over the cut length.
      std::optional<std::size_t> best;
      if (fits(limit)) {
        best = limit;
      } else {
        std::size_t low = 0, high = limit;
        while (low <= high) {
          std::size_t mid = low + (high - low) / 2;
          if (fits(mid)) {
            best = mid;
            low = mid + 1;
          } else {
            if (mid == 0) break;
            high = mid - 1;
          }
        }
      }
      if (best) {
        std::string text = before;
        input.write(text, *best);
        return text + tail;
      }
    }
  }
  for (bool withMessage : {true, false}) {
    std::string text = head(withMessage) + tail;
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
      request.toolInput = simdjson::to_string(input);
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

bool writeRequest(const std::string& inboxDirectory, const Request& request) {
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
