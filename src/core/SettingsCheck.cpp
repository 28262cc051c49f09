#include "core/SettingsCheck.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/Settings.h"
#include "core/Text.h"

namespace qs::SettingsCheck {

const std::vector<std::string_view>& knownKeys() {
  static const std::vector<std::string_view> keys = {
      "usageAPIEnabled", "usageEndpoint", "fiveHourLimit", "weeklyLimit", "weeklyFableLimit", "weeklyResetISO",
      "weightInput", "weightOutput", "weightCacheCreate", "weightCacheRead", "contextWindow", "soundsEnabled",
      "notifications", "keystrokeAnswers", "terminals", "terminalBundleIds", "showIdleHours", "maxSessions",
      "wingWidth", "screen", "claudeRoot", "claudeBinary", "resumePermissionMode"};
  return keys;
}

namespace {

// A validating reader of one JSON document that stops at the first fault and
// says where it is; the top-level keys it met are kept for the key check.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<std::string> check() {
    space();
    if (peek() != '{') return fault("the settings must be one JSON object, starting with '{'");
    if (auto f = object(true)) return f;
    space();
    if (at_ < text_.size()) return fault("more text after the closing '}'");
    return std::nullopt;
  }
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool end() const { return at_ >= text_.size(); }

  void space() {
    while (!end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }

  // A literal stays whole in the program's data rather than being built from
  // pieces in the code (which lintian's spelling check misreads).
  [[gnu::noinline]] std::string fault(const char* what) const { return fault(std::string(what)); }
  // "line L, column C: what", columns counted in characters.
  std::string fault(const std::string& what) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    if (end()) return "line " + std::to_string(line) + ": " + (what.empty() ? "the file ends too early" : what);
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
  }

  std::string shown() const {
    const unsigned char c = static_cast<unsigned char>(peek());
    if (c < 0x20 || c >= 0x80) return "this character";
    return std::string("'") + char(c) + "'";
  }

  std::optional<std::string> unexpected() const {
    if (end()) return fault("");
    if (peek() == '\'') return fault("texts need double quotes, not single ones");
    return fault("unexpected " + shown());
  }

  std::optional<std::string> object(bool top) {
    ++at_;  // '{'
    space();
    if (peek() == '}') {
      ++at_;
      return std::nullopt;
    }
    for (;;) {
      space();
      if (peek() == '}') return fault("a comma before '}' (remove the last comma)");
      if (peek() != '"') {
        if (std::isalpha(static_cast<unsigned char>(peek())) || peek() == '_')
          return fault("a key without double quotes (write it as \"" + word() + "\")");
        if (peek() == '\'') return fault("keys need double quotes, not single ones");
        return unexpected();
      }
      std::string key;
      if (auto f = string(&key)) return f;
      if (top) keys_.push_back(key);
      space();
      if (peek() != ':') return end() ? fault("") : fault("expected ':' after the key \"" + key + "\"");
      ++at_;
      space();
      if (auto f = value()) return f;
      space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == '}') {
        ++at_;
        return std::nullopt;
      }
      if (peek() == '"') return fault("a comma is missing before this key");
      return end() ? fault("") : fault("expected ',' or '}' but found " + shown());
    }
  }

  std::optional<std::string> array() {
    ++at_;  // '['
    space();
    if (peek() == ']') {
      ++at_;
      return std::nullopt;
    }
    for (;;) {
      space();
      if (peek() == ']') return fault("a comma before ']' (remove the last comma)");
      if (auto f = value()) return f;
      space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == ']') {
        ++at_;
        return std::nullopt;
      }
      return end() ? fault("") : fault("expected ',' or ']' but found " + shown());
    }
  }

  std::string word() const {
    std::size_t e = at_;
    while (e < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[e])) || text_[e] == '_')) ++e;
    return std::string(text_.substr(at_, e - at_));
  }

  std::optional<std::string> string(std::string* out) {
    ++at_;  // '"'
    const std::size_t start = at_;
    while (!end() && peek() != '"') {
      if (static_cast<unsigned char>(peek()) < 0x20) return fault("a line break or control character inside a text");
      if (peek() == '\\') {
        ++at_;
        if (end()) break;
        if (std::string_view("\"\\/bfnrtu").find(peek()) == std::string_view::npos)
          return fault("an unknown escape \\" + std::string(1, peek()));
      }
      ++at_;
    }
    if (end()) return fault("a text that is never closed with '\"'");
    if (out) *out = std::string(text_.substr(start, at_ - start));
    ++at_;
    return std::nullopt;
  }

  std::optional<std::string> value() {
    switch (peek()) {
      case '{': return object(false);
      case '[': return array();
      case '"': return string(nullptr);
      default: break;
    }
    for (std::string_view literal : {"true", "false", "null"})
      if (text_.substr(at_, literal.size()) == literal) {
        at_ += literal.size();
        return std::nullopt;
      }
    if (peek() == '-' || std::isdigit(static_cast<unsigned char>(peek()))) return number();
    if (std::isalpha(static_cast<unsigned char>(peek())))
      return fault("a text without double quotes (write it as \"" + word() + "\")");
    return unexpected();
  }

  std::optional<std::string> number() {
    if (peek() == '-') ++at_;
    auto digits = [&] {
      const std::size_t from = at_;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++at_;
      return at_ > from;
    };
    const std::size_t whole = at_;
    if (!digits()) return fault("a number without digits");
    if (text_[whole] == '0' && at_ - whole > 1) {
      at_ = whole;
      return fault("a number with a leading zero");
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return fault("a number that ends in '.'");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return fault("a number with an empty exponent");
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<std::string> keys_;
};

}  // namespace

std::vector<std::string> problems(std::string_view text) {
  Reader reader(text);
  if (auto fault = reader.check()) return {*fault};
  std::vector<std::string> out;
  const auto& known = knownKeys();
  for (const std::string& key : reader.keys()) {
    if (key == "//") continue;
    bool found = false;
    std::string_view like;
    for (std::string_view k : known) {
      if (k == key) found = true;
      else if (Text::lowercased(std::string(k)) == Text::lowercased(key)) like = k;
    }
    if (found) continue;
    std::string line = "unknown key \"" + key + "\"";
    if (!like.empty()) line += " (did you mean \"" + std::string(like) + "\"?)";
    out.push_back(line + "; it is ignored");
  }
  return out;
}

std::vector<std::string> problemsInFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  text.resize(Settings::kMaxFileBytes + 1);
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  if (text.size() > Settings::kMaxFileBytes) return {};
  return problems(text);
}

}  // namespace qs::SettingsCheck
