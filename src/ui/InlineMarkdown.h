#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QTextDocument;

// Markdown read for its inline syntax only: emphasis, strong, code, strike
// and links are applied, while block syntax (headings, lists, quotes,
// fences, rules) stays as the literal text it is, and every line break and
// leading indentation is kept as written.
namespace qs::InlineMarkdown {

struct Span {
  QString text;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool strike = false;
  QString link;  // target of a link; empty outside links
  bool operator==(const Span&) const = default;
};

// The text as spans with their styles; none when the parser gave up.
std::optional<std::vector<Span>> parse(const std::string& markdown);

// Fills the document: the spans in `font` and `color` (links underlined in
// `linkColor`, code in the monospaced face), or the plain text when parsing fails.
void render(QTextDocument& document, const std::string& markdown, const QFont& font, const QColor& color,
            const QColor& linkColor);

}  // namespace qs::InlineMarkdown
