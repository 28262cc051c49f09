#include "core/Settings.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/JSONLine.h"
#include "core/Paths.h"
#include "core/Text.h"

namespace qs {

namespace fs = std::filesystem;

std::vector<std::string> Settings::defaultTerminalBundleIds() {
  return {"com.googlecode.iterm2", "com.mitchellh.ghostty", "dev.warp.Warp-Stable",
          "com.github.wez.wezterm", "net.kovidgoyal.kitty", "com.apple.Terminal",
          // WM_CLASS names (instance or class) of common Linux terminals. Ghostty
          // already matches above; Warp and GTK 4 Console differ from their macOS ids.
          "gnome-terminal-server", "org.gnome.Console", "kgx", "konsole", "xfce4-terminal",
          "kitty", "Alacritty", "foot", "org.wezfurlong.wezterm", "dev.warp.Warp",
          "tilix", "terminator", "URxvt", "XTerm", "Ptyxis", "mate-terminal", "lxterminal",
          "qterminal"};
}

std::string Settings::defaultClaudeRoot() { return Paths::homeDirectory() + "/.claude/projects"; }

const char* Settings::templateText() {
  // "//" keys are comments: JSON has none of its own, and the reader ignores them.
  return "{\n"
         "  \"//\": \"Quillstone settings. Every key is optional; delete a line to get its default. Read at start: choose Restart in the panel's menu after saving. See man quillstone.\",\n"
         "  \"//\": \"usageAPIEnabled: ask Anthropic's usage endpoint for the official figures; usageEndpoint: another https address for it (empty: the built-in one).\",\n"
         "  \"usageAPIEnabled\": true,\n"
         "  \"usageEndpoint\": \"\",\n"
         "  \"//\": \"Limits of the local usage calculator, in weighted tokens, and the weekly reset (an ISO 8601 time; empty: unknown).\",\n"
         "  \"fiveHourLimit\": 50000000,\n"
         "  \"weeklyLimit\": 350000000,\n"
         "  \"weeklyFableLimit\": 180000000,\n"
         "  \"weeklyResetISO\": \"\",\n"
         "  \"//\": \"Weights of each kind of token in the calculator.\",\n"
         "  \"weightInput\": 1.0,\n"
         "  \"weightOutput\": 5.0,\n"
         "  \"weightCacheCreate\": 1.25,\n"
         "  \"weightCacheRead\": 0.1,\n"
         "  \"//\": \"contextWindow: tokens a session's context holds (1000 to 100000000), the scale of its context fill.\",\n"
         "  \"contextWindow\": 200000,\n"
         "  \"//\": \"soundsEnabled: cues for finished sessions and requests; notifications: whenCollapsed, always or never.\",\n"
         "  \"soundsEnabled\": true,\n"
         "  \"notifications\": \"whenCollapsed\",\n"
         "  \"//\": \"keystrokeAnswers: type answers into the terminal where no hook channel reaches it. terminals: when not empty, only sessions whose terminal name holds one of these are listed. terminalBundleIds: window classes tried, in order, when a session's own terminal window is not found (empty: the built-in list).\",\n"
         "  \"keystrokeAnswers\": true,\n"
         "  \"terminals\": [],\n"
         "  \"terminalBundleIds\": [],\n"
         "  \"//\": \"showIdleHours: how long an untouched session stays listed (0.1 to 168); maxSessions: 1 to 50; wingWidth: 40 to 240; screen: primary, pointer or an output name such as HDMI-1.\",\n"
         "  \"showIdleHours\": 12,\n"
         "  \"maxSessions\": 8,\n"
         "  \"wingWidth\": 96,\n"
         "  \"screen\": \"primary\",\n"
         "  \"//\": \"claudeRoot: where Claude Code keeps its transcripts; claudeBinary: the claude program (empty: searched); resumePermissionMode: acceptEdits, auto, bypassPermissions, manual, dontAsk or plan.\",\n"
         "  \"claudeRoot\": \"~/.claude/projects\",\n"
         "  \"claudeBinary\": \"\",\n"
         "  \"resumePermissionMode\": \"acceptEdits\"\n"
         "}\n";
}

namespace {

bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Regular files only (links to them included): a FIFO or device at the path
// must not hang the start of the program. None also when the file holds more
// than `limit` bytes (`tooLarge` tells that case apart).
std::optional<std::string> readWhole(const std::string& path, std::size_t limit, bool& tooLarge) {
  tooLarge = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Counted as read, not by the size stat gave: the file may grow meanwhile.
    if (bytes.size() > limit) {
      close(fd);
      tooLarge = true;
      return std::nullopt;
    }
  }
  close(fd);
  return bytes;
}

void migrateLegacySettingsIfNeeded() {
  const std::string current = Paths::settingsPath();
  const std::string legacy = Paths::legacySettingsPath();
  if (pathExists(current) || !pathExists(legacy)) return;
  std::error_code ec;
  fs::create_directories(fs::path(current).parent_path(), ec);
  fs::copy_file(legacy, current, fs::copy_options::none, ec);
}

std::optional<double> number(simdjson::dom::element value) {
  if (value.is_double()) return double(value.get_double());
  if (value.is_int64()) return double(int64_t(value.get_int64()));
  if (value.is_uint64()) return double(uint64_t(value.get_uint64()));
  return std::nullopt;
}

std::optional<std::vector<std::string>> stringArray(simdjson::dom::element value) {
  simdjson::dom::array array;
  if (value.get_array().get(array)) return std::nullopt;
  std::vector<std::string> out;
  for (auto item : array) {
    std::string_view s;
    if (item.get_string().get(s)) return std::nullopt;
    out.emplace_back(s);
  }
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the JSON number at the start of `text`, 0 when none starts there.
std::size_t numberLength(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t from = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i > from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (!digits()) return 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return 0;
  }
  return i;
}

// from_chars reports underflow and overflow alike; only overflow is beyond
// reach (simdjson reads an underflow as 0). The power of ten of the first
// significant digit tells them apart.
bool beyondDoubleRange(std::string_view number) {
  double value;
  if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc::result_out_of_range)
    return false;
  std::size_t i = number[0] == '-' ? 1 : 0;
  long long scale = 0;
  bool significant = false;
  for (; i < number.size() && isDigit(number[i]); ++i) {
    significant = significant || number[i] != '0';
    if (significant) ++scale;
  }
  if (i < number.size() && number[i] == '.')
    for (++i; i < number.size() && isDigit(number[i]); ++i) {
      if (!significant && number[i] == '0') --scale;
      significant = significant || number[i] != '0';
    }
  long long exponent = 0;
  bool negative = false;
  if (i < number.size()) {
    ++i;
    negative = number[i] == '-';
    if (number[i] == '+' || number[i] == '-') ++i;
    for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), 1000000LL);
  }
  return scale + (negative ? -exponent : exponent) > 0;
}

bool fitsSixtyFourBits(std::string_view integer) {
  const char* end = integer.data() + integer.size();
  if (integer[0] == '-') {
    int64_t v;
    return std::from_chars(integer.data(), end, v).ec == std::errc();
  }
  uint64_t v;
  return std::from_chars(integer.data(), end, v).ec == std::errc();
}

// simdjson's DOM rejects (or, in some versions, will not give as a number) a
// whole document over one number it cannot hold, though JSON allows any. So
// that one such value costs its own key alone: an integer beyond 64 bits
// becomes a real of the same value, and a number beyond a double's range
// becomes null, which leaves that key at its default.
std::string withNumbersInReach(const std::string& json) {
  std::string out;
  out.reserve(json.size() + 16);
  bool inString = false;
  for (std::size_t i = 0; i < json.size();) {
    char c = json[i];
    std::size_t length = 0;
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < json.size()) out += json[++i];
      else if (c == '"') inString = false;
      ++i;
    } else if (c == '"') {
      inString = true;
      out += c;
      ++i;
    } else if ((length = numberLength(std::string_view(json).substr(i))) > 0) {
      const std::string_view number = std::string_view(json).substr(i, length);
      const bool integer = number.find_first_of(".eE") == std::string_view::npos;
      if (beyondDoubleRange(number)) out += "null";
      else if (integer && !fitsSixtyFourBits(number)) out.append(number).append(".0");
      else out.append(number);
      i += length;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

Settings Settings::parse(const std::string& json) {
  Settings s;
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  // Editors that save "UTF-8 with BOM" put one in front; JSON readers may skip
  // it, and simdjson's versions differ on doing so.
  const std::string_view body =
      std::string_view(json).starts_with("\xEF\xBB\xBF") ? std::string_view(json).substr(3) : std::string_view(json);
  const std::string unmarked(body);
  const std::string text = withNumbersInReach(Text::isValidUtf8(unmarked) ? unmarked : Text::sanitizeUtf8(unmarked));
  if (parser.parse(text).get_object().get(root)) return s;

  auto field = [&](const char* key) -> std::optional<simdjson::dom::element> {
    simdjson::dom::element e;
    if (root.at_key(key).get(e)) return std::nullopt;
    return e;
  };
  auto boolean = [&](const char* key, bool& out) {
    if (auto e = field(key); e && e->is_bool()) out = bool(e->get_bool());
  };
  auto floor = [&](const char* key, double& out, double min) {
    if (auto e = field(key))
      if (auto v = number(*e)) out = std::isnan(*v) ? min : std::max(*v, min);
  };
  auto clamp = [&](const char* key, double& out, double lo, double hi) {
    if (auto e = field(key))
      if (auto v = number(*e)) out = std::isnan(*v) ? lo : std::clamp(*v, lo, hi);
  };
  auto string = [&](const char* key) -> std::optional<std::string> {
    if (auto e = field(key)) {
      std::string_view v;
      if (!e->get_string().get(v)) return std::string(v);
    }
    return std::nullopt;
  };

  boolean("usageAPIEnabled", s.usageAPIEnabled);
  floor("fiveHourLimit", s.fiveHourLimit, 1);
  floor("weeklyLimit", s.weeklyLimit, 1);
  floor("weeklyFableLimit", s.weeklyFableLimit, 1);
  floor("weightInput", s.weightInput, 0);
  floor("weightOutput", s.weightOutput, 0);
  floor("weightCacheCreate", s.weightCacheCreate, 0);
  floor("weightCacheRead", s.weightCacheRead, 0);
  if (auto e = field("terminalBundleIds"))
    if (auto ids = stringArray(*e); ids && !ids->empty()) s.terminalBundleIds = *ids;
  if (auto iso = string("weeklyResetISO")) s.weeklyResetDate = JSONLine::internetDate(*iso);
  if (auto e = field("terminals"))
    if (auto names = stringArray(*e)) {
      s.terminals.clear();
      for (const auto& n : *names) s.terminals.push_back(Text::lowercased(n));
    }
  boolean("soundsEnabled", s.soundsEnabled);
  boolean("keystrokeAnswers", s.keystrokeAnswers);
  clamp("showIdleHours", s.showIdleHours, 0.1, 168);
  if (auto e = field("maxSessions"))
    if (auto v = number(*e)) {
      double t = std::isnan(*v) ? 1 : std::trunc(std::clamp(*v, -1e18, 1e18));
      s.maxSessions = static_cast<long long>(std::clamp(t, 1.0, 50.0));
    }
  clamp("wingWidth", s.wingWidth, 40, 240);
  if (auto dir = string("claudeRoot")) s.claudeRoot = Paths::expandTilde(*dir);
  if (auto bin = string("claudeBinary"); bin && !bin->empty()) s.claudeBinary = *bin;
  if (auto mode = string("resumePermissionMode")) {
    static const char* kModes[] = {"acceptEdits", "auto", "bypassPermissions", "manual", "dontAsk", "plan"};
    if (*mode == "default") s.resumePermissionMode = "manual";
    else if (std::find(std::begin(kModes), std::end(kModes), *mode) != std::end(kModes))
      s.resumePermissionMode = *mode;
  }
  if (auto url = string("usageEndpoint"); url && !url->empty()) s.usageEndpoint = *url;
  if (auto when = string("notifications")) {
    if (*when == "whenCollapsed") s.notifications = Notifications::whenCollapsed;
    else if (*when == "always") s.notifications = Notifications::always;
    else if (*when == "never") s.notifications = Notifications::never;
  }
  if (auto screen = string("screen"); screen && !screen->empty()) s.screen = *screen;
  clamp("contextWindow", s.contextWindow, 1000, 100000000);
  return s;
}

Settings Settings::load() {
  migrateLegacySettingsIfNeeded();
  const std::string path = Paths::settingsPath();
  bool tooLarge = false;
  auto text = readWhole(path, kMaxFileBytes, tooLarge);
  if (tooLarge)
    std::fprintf(stderr, "quillstone: %s is larger than 1 MiB and was not read; using the default settings.\n",
                 path.c_str());
  if (!text) return Settings();
  return parse(*text);
}

void Settings::writeTemplateIfMissing() {
  const std::string path = Paths::settingsPath();
  if (pathExists(path)) return;
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  // O_EXCL: never replace a file that appeared in the meantime.
  FILE* f = std::fopen(path.c_str(), "wx");
  if (!f) return;
  std::fputs(templateText(), f);
  std::fclose(f);
}

}  // namespace qs
