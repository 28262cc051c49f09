#include "ui/InlineMarkdown.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <md4c.h>

#include <cctype>
#include <string_view>

#include "ui/Theme.h"

namespace qs::InlineMarkdown {

namespace {

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Makes a line that the block parser would read as a heading, list item,
// quote, fence, rule, setext underline or link definition read as plain
// paragraph text, by escaping the character that starts the construct.
std::string neutralised(std::string_view body) {
  std::string out(body);
  if (body.empty()) return out;
  const char c = body[0];
  auto spaceOrEnd = [&](std::size_t i) { return i >= body.size() || body[i] == ' ' || body[i] == '\t'; };

  if (c == '#') {
    std::size_t n = body.find_first_not_of('#');
    if (n == std::string_view::npos) n = body.size();
    if (n <= 6 && spaceOrEnd(n)) return "\\" + out;
  }
  if (c == '>') return "\\" + out;
  if (c == '`' || c == '~') {
    std::size_t n = body.find_first_not_of(c);
    if (n == std::string_view::npos) n = body.size();
    if (n >= 3) {
      std::string escaped;
      for (std::size_t i = 0; i < n; ++i) (escaped += '\\') += c;
      return escaped + out.substr(n);
    }
  }
  // Rules and setext underlines: only -, *, _, = and blanks on the line.
  if (body.find_first_not_of("-*_= \t") == std::string_view::npos) return "\\" + out;
  if ((c == '-' || c == '+' || c == '*') && spaceOrEnd(1)) return "\\" + out;
  if (std::isdigit(static_cast<unsigned char>(c))) {
    std::size_t n = 0;
    while (n < body.size() && std::isdigit(static_cast<unsigned char>(body[n]))) ++n;
    if (n <= 9 && n < body.size() && (body[n] == '.' || body[n] == ')') && spaceOrEnd(n + 1))
      return out.substr(0, n) + "\\" + out.substr(n);
  }
  if (c == '[') {
    const std::size_t close = body.find("]:");
    if (close != std::string_view::npos && close > 1) return "\\" + out;
  }
  return out;
}

QString decodeEntity(std::string_view entity) {
  static const std::pair<std::string_view, char16_t> named[] = {
      {"&amp;", u'&'}, {"&lt;", u'<'}, {"&gt;", u'>'}, {"&quot;", u'"'}, {"&apos;", u'\''}, {"&nbsp;", 0xA0},
      {"&copy;", 0xA9}, {"&mdash;", 0x2014}, {"&ndash;", 0x2013}, {"&hellip;", 0x2026}};
  for (auto& [name, ch] : named)
    if (entity == name) return QString(QChar(ch));
  if (entity.size() > 3 && entity[1] == '#') {
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
    bool ok = false;
    const uint code = QString::fromStdString(digits).toUInt(&ok, hex ? 16 : 10);
    if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
      const char32_t c32 = code;
      return QString::fromUcs4(&c32, 1);
    }
    return QString(QChar(0xFFFD));
  }
  return QString::fromUtf8(entity.data(), qsizetype(entity.size()));
}

// Collects the spans of one paragraph group and puts each line's own
// indentation back after every line break the parser reports.
struct Collector {
  std::vector<Span> spans;
  Span style;
  int linkDepth = 0;
  const std::vector<std::string>* leads = nullptr;
  std::size_t line = 0;
  int paragraphs = 0;

  void append(const QString& text) {
    if (text.isEmpty()) return;
    if (!spans.empty()) {
      Span& last = spans.back();
      Span probe = last;
      probe.text = style.text;
      if (probe == style) {
        last.text += text;
        return;
      }
    }
    Span s = style;
    s.text = text;
    spans.push_back(std::move(s));
  }
  void lineBreak() {
    ++line;
    QString text = QStringLiteral("\n");
    if (leads && line < leads->size()) text += QString::fromStdString((*leads)[line]);
    append(text);
  }
};

int enterBlock(MD_BLOCKTYPE type, void*, void* user) {
  auto* c = static_cast<Collector*>(user);
  if (type != MD_BLOCK_DOC) {
    if (c->paragraphs++ > 0) c->lineBreak();
  }
  return 0;
}
int leaveBlock(MD_BLOCKTYPE, void*, void*) { return 0; }

int enterSpan(MD_SPANTYPE type, void* detail, void* user) {
  auto* c = static_cast<Collector*>(user);
  switch (type) {
    case MD_SPAN_EM: c->style.emphasis = true; break;
    case MD_SPAN_STRONG: c->style.strong = true; break;
    case MD_SPAN_CODE: c->style.code = true; break;
    case MD_SPAN_DEL: c->style.strike = true; break;
    case MD_SPAN_A: {
      const auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
      if (c->linkDepth++ == 0)
        c->style.link = QString::fromUtf8(a->href.text, qsizetype(a->href.size));
      break;
    }
    default: break;
  }
  return 0;
}

int leaveSpan(MD_SPANTYPE type, void*, void* user) {
  auto* c = static_cast<Collector*>(user);
  switch (type) {
    case MD_SPAN_EM: c->style.emphasis = false; break;
    case MD_SPAN_STRONG: c->style.strong = false; break;
    case MD_SPAN_CODE: c->style.code = false; break;
    case MD_SPAN_DEL: c->style.strike = false; break;
    case MD_SPAN_A:
      if (--c->linkDepth == 0) c->style.link.clear();
      break;
    default: break;
  }
  return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  auto* c = static_cast<Collector*>(user);
  const std::string_view view(text, size);
  switch (type) {
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR: c->lineBreak(); break;
    case MD_TEXT_NULLCHAR: c->append(QString(QChar(0xFFFD))); break;
    case MD_TEXT_ENTITY: c->append(decodeEntity(view)); break;
    case MD_TEXT_CODE: {
      // Inside a code span the parser hands line ends over as text.
      std::size_t start = 0;
      for (;;) {
        const std::size_t nl = view.find('\n', start);
        c->append(QString::fromUtf8(text + start, qsizetype((nl == std::string_view::npos ? size : nl) - start)));
        if (nl == std::string_view::npos) break;
        c->lineBreak();
        start = nl + 1;
      }
      break;
    }
    default: c->append(QString::fromUtf8(text, qsizetype(size))); break;
  }
  return 0;
}

bool parseGroup(const std::vector<std::string_view>& lines, std::vector<Span>& out) {
  std::vector<std::string> leads;
  std::string source;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    const std::size_t indent = line.find_first_not_of(" \t");
    leads.emplace_back(line.substr(0, indent));
    if (i) source += '\n';
    source += neutralised(line.substr(indent));
  }
  Collector collector;
  collector.leads = &leads;
  if (!leads.empty() && !leads[0].empty()) collector.append(QString::fromStdString(leads[0]));
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_STRIKETHROUGH;
  parser.enter_block = enterBlock;
  parser.leave_block = leaveBlock;
  parser.enter_span = enterSpan;
  parser.leave_span = leaveSpan;
  parser.text = onText;
  if (md_parse(source.data(), MD_SIZE(source.size()), &parser, &collector) != 0) return false;
  // Lines the parser reported no break for still end where they were written.
  while (collector.line + 1 < lines.size()) collector.lineBreak();
  for (Span& s : collector.spans) {
    if (!out.empty()) {
      Span probe = out.back();
      probe.text = s.text;
      if (probe == s) {
        out.back().text += s.text;
        continue;
      }
    }
    out.push_back(std::move(s));
  }
  return true;
}

Span plain(const QString& text) {
  Span s;
  s.text = text;
  return s;
}

void appendPlain(std::vector<Span>& out, const QString& text) {
  if (!out.empty() && out.back() == plain(out.back().text)) {
    out.back().text += text;
    return;
  }
  out.push_back(plain(text));
}

}  // namespace

std::optional<std::vector<Span>> parse(const std::string& markdown) {
  std::vector<std::string_view> lines;
  std::string_view all(markdown);
  for (std::size_t start = 0;;) {
    const std::size_t nl = all.find('\n', start);
    std::string_view line = all.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  std::vector<Span> out;
  std::vector<std::string_view> group;
  bool first = true;
  auto separator = [&] {
    if (!first) appendPlain(out, QStringLiteral("\n"));
    first = false;
  };
  auto flush = [&]() -> bool {
    if (group.empty()) return true;
    separator();
    const bool ok = parseGroup(group, out);
    group.clear();
    return ok;
  };
  for (std::string_view line : lines) {
    if (isBlank(line)) {
      if (!flush()) return std::nullopt;
      separator();
      if (!line.empty()) appendPlain(out, QString::fromUtf8(line.data(), qsizetype(line.size())));
    } else {
      group.push_back(line);
    }
  }
  if (!flush()) return std::nullopt;
  return out;
}

void render(QTextDocument& document, const std::string& markdown, const QFont& font, const QColor& color,
            const QColor& linkColor) {
  document.clear();
  document.setDocumentMargin(0);
  document.setDefaultFont(font);
  QTextCursor cursor(&document);
  QTextCharFormat base;
  base.setFont(font);
  base.setForeground(color);

  const auto spans = parse(markdown);
  if (!spans) {
    cursor.insertText(QString::fromStdString(markdown), base);
    return;
  }
  const QStringList monoFamilies = Theme::font(11, QFont::Normal, true).families();
  for (const Span& s : *spans) {
    QTextCharFormat f = base;
    if (s.code) {
      f.setFontFamilies(monoFamilies);
      f.setFontFixedPitch(true);
    }
    if (s.strong) f.setFontWeight(QFont::Bold);
    if (s.emphasis) f.setFontItalic(true);
    if (s.strike) f.setFontStrikeOut(true);
    if (!s.link.isEmpty()) {
      f.setForeground(linkColor);
      f.setFontUnderline(true);
      f.setToolTip(s.link);
    }
    cursor.insertText(s.text, f);
  }
}

}  // namespace qs::InlineMarkdown
