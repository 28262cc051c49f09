#pragma once

#include <QColor>
#include <QFont>

#include <string>

class QTextDocument;

// A plan as Claude Code writes it, read as Markdown with its blocks:
// headings in bold and larger, list items indented behind "•" or their
// number, code blocks in the monospaced face on a darker ground, quotes
// indented, rules as lines; inside them emphasis, strong, code, strike and
// links. When the parser gives up, the document holds the plain text.
namespace qs::PlanMarkdown {

void render(QTextDocument& document, const std::string& markdown, const QFont& font, const QColor& color,
            const QColor& linkColor, const QColor& codeBackground);

}  // namespace qs::PlanMarkdown
