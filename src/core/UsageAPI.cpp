#include "core/UsageAPI.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "core/JSONLine.h"
#include "core/Paths.h"
#include "core/Text.h"

namespace qs::UsageAPI {

namespace {



// Claude Code's credentials file is a few hundred bytes; anything far larger is not it.
constexpr std::size_t kMaxCredentialsBytes = 1 << 20;

std::optional<double> number(const simdjson::dom::element& value) {
  if (value.is_double()) return double(value.get_double());
  if (value.is_int64()) return double(int64_t(value.get_int64()));
  if (value.is_uint64()) return double(uint64_t(value.get_uint64()));
  return std::nullopt;
}

std::optional<simdjson::dom::element> member(const simdjson::dom::object& object, std::string_view key) {
  simdjson::dom::element e;
  if (object.at_key(key).get(e)) return std::nullopt;
  return e;
}

std::optional<simdjson::dom::object> objectMember(const simdjson::dom::object& object, std::string_view key) {
  simdjson::dom::object o;
  auto e = member(object, key);
  if (!e || e->get_object().get(o)) return std::nullopt;
  return o;
}

std::optional<std::string> stringMember(const simdjson::dom::object& object, std::string_view key) {
  std::string_view s;
  auto e = member(object, key);
  if (!e || e->get_string().get(s)) return std::nullopt;
  return std::string(s);
}

std::optional<Instant> dateMember(const simdjson::dom::object& object, std::string_view key) {
  auto e = member(object, key);
  return e ? date(*e) : std::nullopt;
}

// Regular files only: a FIFO or device at the path must not hang or feed us.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > maxBytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isIPv4Loopback(std::string_view host) {
  int parts = 0;
  int first = -1;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < host.size() && isDigit(host[i])) ++i;
    std::size_t len = i - start;
    // A leading zero would be read as octal by URL parsers; refuse the ambiguity.
    if (len == 0 || len > 3 || (len > 1 && host[start] == '0')) return false;
    int value = std::stoi(std::string(host.substr(start, len)));
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (i == host.size()) break;
    if (host[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4 && first == 127;
}

bool isHostName(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '-';
  });
}

bool isIPv6Literal(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<Instant> date(std::string_view text) {
  if (auto t = JSONLine::date(text)) return t;
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::size_t end = dot + 1;
  while (end < text.size() && isDigit(text[end])) ++end;
  // Only a fraction followed by a zone designator is worth a second reading.
  if (end == text.size()) return std::nullopt;
  std::size_t keep = std::min<std::size_t>(end - (dot + 1), 3);
  if (keep == end - (dot + 1)) return std::nullopt;  // nothing to shorten
  std::string shortened(text.substr(0, dot + 1 + keep));
  shortened.append(text.substr(end));
  return JSONLine::date(shortened);
}

std::optional<Instant> date(const simdjson::dom::element& value) {
  std::string_view s;
  if (value.get_string().get(s)) return std::nullopt;
  return date(s);
}

std::optional<double> percentFraction(const simdjson::dom::element& value) {
  auto v = number(value);
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  return std::min(*v / 100.0, 1.0);
}

std::optional<OfficialUsage> parse(std::string_view body, Instant now) {
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  std::string text = Text::isValidUtf8(body) ? std::string(body) : Text::sanitizeUtf8(body);
  if (parser.parse(text).get_object().get(root)) return std::nullopt;

  OfficialUsage usage;
  usage.fetchedAt = now;

  simdjson::dom::array limits;
  if (auto e = member(root, "limits"); e && !e->get_array().get(limits)) {
    for (simdjson::dom::element item : limits) {
      simdjson::dom::object limit;
      if (item.get_object().get(limit)) continue;
      auto kind = stringMember(limit, "kind");
      if (!kind) continue;
      auto percent = member(limit, "percent");
      auto fraction = percent ? percentFraction(*percent) : std::nullopt;
      if (!fraction) continue;
      OfficialUsage::Limit value{*fraction, dateMember(limit, "resets_at")};
      if (*kind == "session") {
        usage.session = value;
      } else if (*kind == "weekly_all") {
        usage.weekly = value;
      } else if (*kind == "weekly_scoped") {
        if (usage.scoped && usage.scoped->fraction >= value.fraction) continue;
        usage.scoped = value;
        usage.scopedLabel.reset();
        if (auto scope = objectMember(limit, "scope"))
          if (auto model = objectMember(*scope, "model")) usage.scopedLabel = stringMember(*model, "display_name");
      }
    }
  }

  auto fixedWindow = [&](std::string_view key) -> std::optional<OfficialUsage::Limit> {
    auto window = objectMember(root, key);
    if (!window) return std::nullopt;
    auto utilization = member(*window, "utilization");
    auto fraction = utilization ? percentFraction(*utilization) : std::nullopt;
    if (!fraction) return std::nullopt;
    return OfficialUsage::Limit{*fraction, dateMember(*window, "resets_at")};
  };
  if (!usage.session) usage.session = fixedWindow("five_hour");
  if (!usage.weekly) usage.weekly = fixedWindow("seven_day");

  if (usage.isEmpty()) return std::nullopt;
  return usage;
}

std::optional<std::string> accessToken(Instant now) {
  auto bytes = readSmallFile(Paths::homeDirectory() + "/.claude/.credentials.json", kMaxCredentialsBytes);
  if (!bytes) return std::nullopt;
  if (!Text::isValidUtf8(*bytes)) *bytes = Text::sanitizeUtf8(*bytes);
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  if (parser.parse(*bytes).get_object().get(root)) return std::nullopt;
  auto oauth = objectMember(root, "claudeAiOauth");
  if (!oauth) return std::nullopt;
  auto token = stringMember(*oauth, "accessToken");
  if (!token || token->empty()) return std::nullopt;
  if (auto expires = member(*oauth, "expiresAt"))
    if (auto ms = number(*expires); ms && *ms / 1000.0 <= now) return std::nullopt;
  return token;
}

bool isAcceptableEndpoint(std::string_view url) {
  // Printable ASCII only: no blanks, line breaks or bytes a parser might read differently.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '\\')
      return false;
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = asciiLower(url.substr(0, sep));
  if (scheme != "https" && scheme != "http") return false;
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information ("user@host") would hide the real host behind a trusted-looking prefix.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

  std::string_view host;
  std::string_view portPart;
  bool bracketed = authority.front() == '[';
  if (bracketed) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    portPart = authority.substr(close + 1);
    if (!isIPv6Literal(host)) return false;
  } else {
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    portPart = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (!isHostName(host)) return false;
  }
  if (!portPart.empty()) {
    std::string_view digits = portPart.substr(1);
    if (portPart.front() != ':' || digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), isDigit))
      return false;
    int port = std::stoi(std::string(digits));
    if (port < 1 || port > 65535) return false;
  }

  if (scheme == "https") return true;
  if (bracketed) return host == "::1";
  return asciiLower(host) == "localhost" || isIPv4Loopback(host);
}

}  // namespace qs::UsageAPI
