#include "hook/HookNotify.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tool input's JSON text, read once in a single pass without building a
// document: where each string value lies, how long it is decoded, and where
// its escapes are. The size of the text for any cut of the values is then a
// sum over the values longer than the cut, and the text with that cut is the
// input with those values shortened, so the search for the longest cut that
// fits stays linear in the input (rebuilding a document per try, with an
// insertion that searches the keys, made ten thousand keys take seconds).
class CutInput {
 public:
  // False when the text is not one JSON value in valid UTF-8 (an escaped
  // lone surrogate included).
  bool read(std::string_view json) {
    text_ = json;
    if (json.size() > std::numeric_limits<std::uint32_t>::max() || !simdjson::validate_utf8(json)) return false;
    enum class Want { value, key, colon, next };
    Want want = Want::value;
    bool mayClose = false;  // just after an opening bracket
    std::vector<char> open;
    pos_ = 0;
    while (skipBlanks()) {
      const char c = text_[pos_];
      switch (want) {
        case Want::value:
          if (c == '{' || c == '[') {
            open.push_back(c);
            ++pos_;
            want = c == '{' ? Want::key : Want::value;
            mayClose = true;
            continue;
          }
          if (c == ']' && mayClose && open.back() == '[') {
            open.pop_back();
            ++pos_;
            break;
          }
          if (!(c == '"' ? string(true) : scalar())) return false;
          break;
        case Want::key:
          if (c == '}' && mayClose) {
            open.pop_back();
            ++pos_;
            break;
          }
          if (c != '"' || !string(false)) return false;
          want = Want::colon;
          mayClose = false;
          continue;
        case Want::colon:
          if (c != ':') return false;
          ++pos_;
          want = Want::value;
          continue;
        case Want::next:
          if (open.empty()) return false;  // more after the value
          ++pos_;
          if (c == ',') {
            want = open.back() == '{' ? Want::key : Want::value;
            continue;
          }
          if (c != (open.back() == '{' ? '}' : ']')) return false;
          open.pop_back();
          break;
      }
      want = Want::next;
      mayClose = false;
    }
    return want == Want::next && open.empty();
  }

  // The size of the text with every string value cut to at most `cut` bytes.
  // A text that fits uncut holds few values (each takes bytes beside its
  // content), so a pass over them all per try stays cheap.
  std::size_t size(std::size_t cut) const {
    std::size_t total = text_.size();
    for (const Value& v : values_)
      if (v.decoded > cut) total -= v.end - prefixEnd(v, cut);
    return total;
  }

  void write(std::string& out, std::size_t cut) const {
    std::size_t from = 0;
    for (const Value& v : values_) {
      if (v.decoded <= cut) continue;
      out.append(text_, from, prefixEnd(v, cut) - from);
      from = v.end;
    }
    out.append(text_, from);
  }

 private:
  // Offsets are 32 bits wide: a megabyte of small values makes many of these.
  struct Value {
    std::uint32_t begin, end;  // its text between the quotes
    std::uint32_t decoded;     // bytes once decoded
    std::uint32_t unitsBegin, unitsEnd;  // its escapes in units_
  };
  // One escape: where it starts in the text and in the decoded bytes, and
  // how many bytes it takes in each (a surrogate pair is one).
  struct Unit {
    std::uint32_t textAt, decodedAt;
    std::uint8_t textSize, decodedSize;
  };

  bool skipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
    return pos_ < text_.size();
  }

  std::optional<unsigned> hex4(std::size_t at) const {
    if (at + 4 > text_.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const int h = hexValue(text_[i]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(h);
    }
    return v;
  }

  // A string at pos_ (its opening quote); a value's is recorded.
  bool string(bool isValue) {
    Value v{static_cast<std::uint32_t>(++pos_), 0, 0, static_cast<std::uint32_t>(units_.size()), 0};
    for (;;) {
      if (pos_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c != '\\') {
        ++pos_;
        ++v.decoded;
        continue;
      }
      if (pos_ + 1 >= text_.size()) return false;
      Unit unit{static_cast<std::uint32_t>(pos_), v.decoded, 2, 1};
      const char e = text_[pos_ + 1];
      if (e == 'u') {
        auto cp = hex4(pos_ + 2);
        if (!cp) return false;
        unit.textSize = 6;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          auto low = text_.substr(pos_ + 6, 2) == "\\u" ? hex4(pos_ + 8) : std::nullopt;
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
          unit.textSize = 12;
          unit.decodedSize = 4;
        } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
          return false;
        } else {
          unit.decodedSize = *cp < 0x80 ? 1 : *cp < 0x800 ? 2 : 3;
        }
      } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
        return false;
      }
      pos_ += unit.textSize;
      v.decoded += unit.decodedSize;
      if (isValue) units_.push_back(unit);
    }
    v.end = static_cast<std::uint32_t>(pos_++);
    if (isValue) {
      v.unitsEnd = static_cast<std::uint32_t>(units_.size());
      values_.push_back(v);
    }
    return true;
  }

  // A number, true, false or null at pos_.
  bool scalar() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
    }
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const std::size_t integral = pos_;
    const std::size_t whole = digits();
    if (whole == 0 || (whole > 1 && text_[integral] == '0')) return false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return false;
    }
    return true;
  }

  // Where in the text the value ends once cut to at most `cut` decoded bytes,
  // at a character boundary: never inside an escape or a UTF-8 sequence.
  std::size_t prefixEnd(const Value& v, std::size_t cut) const {
    auto first = units_.begin() + static_cast<std::ptrdiff_t>(v.unitsBegin);
    auto last = units_.begin() + static_cast<std::ptrdiff_t>(v.unitsEnd);
    auto after = std::partition_point(first, last, [&](const Unit& u) { return u.decodedAt < cut; });
    std::size_t runStart = v.begin, runDecoded = 0;
    if (after != first) {
      const Unit& u = *(after - 1);
      if (u.decodedAt + u.decodedSize > cut) return u.textAt;
      runStart = u.textAt + u.textSize;
      runDecoded = u.decodedAt + u.decodedSize;
    }
    std::size_t end = runStart + (cut - runDecoded);
    while (end > runStart && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) --end;
    return end;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Value> values_;  // in text order
  std::vector<Unit> units_;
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
    if (input.read(*request.toolInput)) {
      const std::string before = head(true) + ",\"tool_input\":";
      auto fits = [&](std::size_t cut) { return before.size() + input.size(cut) + tail.size() <= limit; };
      // The longest cut of the strings that still fits: a search over the cut length.
      std::optional<std::size_t> best;
      if (fits(limit)) {
        best = limit;
      } else if (fits(0)) {  // else the text beside the strings alone is too long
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
