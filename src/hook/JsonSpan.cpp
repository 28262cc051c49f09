#include "hook/JsonSpan.h"

#include <cstdint>

#include "core/Text.h"

namespace qs {

const JsonSpan::Member* JsonSpan::findMember(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &*it;
  return nullptr;
}

const JsonSpan* JsonSpan::find(std::string_view key) const {
  const Member* member = findMember(key);
  return member ? &member->value : nullptr;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<JsonSpan> document() {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    JsonSpan value;
    if (!skipSpace() || !parseValue(value, 0)) return std::nullopt;
    skipSpace();
    if (pos_ != s_.size()) {
      fail("unexpected text after the value");
      return std::nullopt;
    }
    return value;
  }

  std::string error;

 private:
  bool fail(const std::string& what) {
    if (error.empty()) {
      std::size_t line = 1, column = 1;
      for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
        if (s_[i] == '\n') {
          ++line;
          column = 1;
        } else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
          ++column;
        }
      }
      error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
    }
    return false;
  }

  bool skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    return true;
  }

  bool parseValue(JsonSpan& out, int depth) {
    if (pos_ >= s_.size()) return fail("unexpected end of the text");
    out.begin = pos_;
    char c = s_[pos_];
    bool ok;
    if (c == '{' || c == '[') {
      if (depth >= kMaxJsonDepth)
        return fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      ok = c == '{' ? parseObject(out, depth + 1) : parseArray(out, depth + 1);
    } else if (c == '"') {
      out.kind = JsonSpan::Kind::string;
      ok = parseString(out.text);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      out.kind = JsonSpan::Kind::number;
      ok = parseNumber();
    } else {
      out.kind = JsonSpan::Kind::literal;
      ok = parseLiteral();
    }
    out.end = pos_;
    return ok;
  }

  bool parseObject(JsonSpan& out, int depth) {
    out.kind = JsonSpan::Kind::object;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a quoted key");
      JsonSpan::Member member;
      member.keyBegin = pos_;
      if (!parseString(member.key)) return false;
      member.keyEnd = pos_;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected ':'");
      ++pos_;
      skipSpace();
      if (!parseValue(member.value, depth)) return false;
      out.members.push_back(std::move(member));
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        skipSpace();
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or '}'");
    }
  }

  bool parseArray(JsonSpan& out, int depth) {
    out.kind = JsonSpan::Kind::array;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      JsonSpan item;
      if (!parseValue(item, depth)) return false;
      out.items.push_back(std::move(item));
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        skipSpace();
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or ']'");
    }
  }

  bool hex4(std::uint32_t& value) {
    if (pos_ + 4 > s_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_ + i];
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
      value = value * 16 + d;
    }
    pos_ += 4;
    return true;
  }

  static void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The text was checked to be UTF-8 as a whole, so bytes are copied as they come.
  bool parseString(std::string& out) {
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size()) return fail("unterminated string");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
      if (c != '\\') {
        // A run of plain bytes at once: settings may hold long strings.
        std::size_t run = pos_ + 1;
        while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' && static_cast<unsigned char>(s_[run]) >= 0x20)
          ++run;
        out.append(s_, pos_, run - pos_);
        pos_ = run;
        continue;
      }
      if (pos_ + 1 >= s_.size()) return fail("unterminated string");
      char e = s_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t unit;
          if (!hex4(unit)) return fail("bad \\u escape");
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone UTF-16 surrogate escape");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low;
            if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
              return fail("lone UTF-16 surrogate escape");
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
              return fail("lone UTF-16 surrogate escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, unit);
          break;
        }
        default:
          pos_ -= 1;
          return fail("bad escape in a string");
      }
    }
  }

  bool digits() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool parseNumber() {
    if (s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail("bad number");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return fail("bad number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return fail("bad number");
    }
    return true;
  }

  bool parseLiteral() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(pos_).starts_with(word)) {
        pos_ += word.size();
        return true;
      }
    }
    return fail("unexpected character");
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonSpan> parseJsonSpan(std::string_view text, std::string& error) {
  error.clear();
  if (!Text::isValidUtf8(text)) {
    error = "not valid UTF-8";
    return std::nullopt;
  }
  Reader reader(text);
  auto value = reader.document();
  if (!value) error = reader.error;
  return value;
}

}  // namespace qs
