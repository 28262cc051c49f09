#include "ui/PlanMarkdown.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <md4c.h>

#include <vector>

#include "ui/Theme.h"

namespace qs::PlanMarkdown {

namespace {

struct List {
  bool ordered = false;
  unsigned next = 1;
};

struct Builder {
  QTextDocument* document = nullptr;
  QTextCursor cursor;
  QFont font;
  QColor color, linkColor, codeBackground;
  QStringList monoFamilies;
  std::vector<List> lists;
  int quoteDepth = 0;
  bool firstBlock = true;
  bool itemOpen = false;  // a list item's block takes the paragraph that follows
  int heading = 0;
  bool inCode = false;
  int codeBreaks = 0;  // line ends of a code block not yet turned into blocks
  int strong = 0, emphasis = 0, code = 0, strike = 0;
  QString link;

  QTextBlockFormat blockFormat() const {
    QTextBlockFormat f;
    const double indent = 18.0 * double(lists.size()) + 14.0 * quoteDepth;
    f.setLeftMargin(indent);
    if (!lists.empty()) f.setTextIndent(-12);
    f.setTopMargin(firstBlock ? 0 : (heading ? 6 : 3));
    if (inCode) {
      f.setBackground(codeBackground);
      f.setTopMargin(0);
      f.setTextIndent(0);
      f.setLeftMargin(indent + 4);
    }
    return f;
  }

  QTextCharFormat charFormat() const {
    QTextCharFormat f;
    QFont shown = font;
    if (heading) {
      shown.setPointSizeF(font.pointSizeF() + (heading == 1 ? 3 : heading == 2 ? 2 : 1));
      shown.setWeight(QFont::Bold);
    }
    f.setFont(shown);
    f.setForeground(quoteDepth ? Theme::textTertiary() : color);
    if (code || inCode) {
      f.setFontFamilies(monoFamilies);
      f.setFontFixedPitch(true);
    }
    if (strong) f.setFontWeight(QFont::Bold);
    if (emphasis) f.setFontItalic(true);
    if (strike) f.setFontStrikeOut(true);
    if (!link.isEmpty()) {
      f.setForeground(linkColor);
      f.setFontUnderline(true);
      f.setToolTip(link);
    }
    return f;
  }

  void newBlock() {
    if (firstBlock) cursor.setBlockFormat(blockFormat());
    else cursor.insertBlock(blockFormat());
    cursor.setBlockCharFormat(charFormat());
    firstBlock = false;
  }

  void text(const QString& t) { cursor.insertText(t, charFormat()); }
};

int enterBlock(MD_BLOCKTYPE type, void* detail, void* user) {
  auto* b = static_cast<Builder*>(user);
  switch (type) {
    case MD_BLOCK_UL: b->lists.push_back({false, 1}); break;
    case MD_BLOCK_OL: b->lists.push_back({true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start}); break;
    case MD_BLOCK_LI: {
      b->newBlock();
      List& list = b->lists.back();
      b->text(list.ordered ? QStringLiteral("%1. ").arg(list.next++) : QStringLiteral("\u2022 "));
      b->itemOpen = true;
      break;
    }
    case MD_BLOCK_QUOTE: ++b->quoteDepth; break;
    case MD_BLOCK_H:
      b->heading = int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
      b->newBlock();
      break;
    case MD_BLOCK_CODE:
      b->inCode = true;
      b->itemOpen = false;
      b->newBlock();
      break;
    case MD_BLOCK_HR: {
      b->newBlock();
      QTextBlockFormat rule = b->cursor.blockFormat();
      rule.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
      b->cursor.setBlockFormat(rule);
      break;
    }
    case MD_BLOCK_P:
    case MD_BLOCK_TABLE:
      if (!b->itemOpen) b->newBlock();
      b->itemOpen = false;
      break;
    case MD_BLOCK_TR:
      b->newBlock();
      break;
    default: break;
  }
  return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void*, void* user) {
  auto* b = static_cast<Builder*>(user);
  switch (type) {
    case MD_BLOCK_UL:
    case MD_BLOCK_OL: b->lists.pop_back(); break;
    case MD_BLOCK_LI: b->itemOpen = false; break;
    case MD_BLOCK_QUOTE: --b->quoteDepth; break;
    case MD_BLOCK_H: b->heading = 0; break;
    case MD_BLOCK_CODE:
      b->inCode = false;
      b->codeBreaks = 0;
      break;
    case MD_BLOCK_TD:
    case MD_BLOCK_TH: b->text(QStringLiteral("   ")); break;
    default: break;
  }
  return 0;
}

int enterSpan(MD_SPANTYPE type, void* detail, void* user) {
  auto* b = static_cast<Builder*>(user);
  switch (type) {
    case MD_SPAN_EM: ++b->emphasis; break;
    case MD_SPAN_STRONG: ++b->strong; break;
    case MD_SPAN_CODE: ++b->code; break;
    case MD_SPAN_DEL: ++b->strike; break;
    case MD_SPAN_A: {
      const auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
      b->link = QString::fromUtf8(a->href.text, qsizetype(a->href.size));
      break;
    }
    default: break;
  }
  return 0;
}

int leaveSpan(MD_SPANTYPE type, void*, void* user) {
  auto* b = static_cast<Builder*>(user);
  switch (type) {
    case MD_SPAN_EM: --b->emphasis; break;
    case MD_SPAN_STRONG: --b->strong; break;
    case MD_SPAN_CODE: --b->code; break;
    case MD_SPAN_DEL: --b->strike; break;
    case MD_SPAN_A: b->link.clear(); break;
    default: break;
  }
  return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  auto* b = static_cast<Builder*>(user);
  const QString t = QString::fromUtf8(text, qsizetype(size));
  switch (type) {
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR:
      // A soft break inside a paragraph is a space, as it is when Markdown is shown.
      b->text(type == MD_TEXT_BR ? QStringLiteral("\u2028") : QStringLiteral(" "));
      break;
    case MD_TEXT_NULLCHAR: b->text(QString(QChar(0xFFFD))); break;
    case MD_TEXT_ENTITY: {
      QTextDocument decode;
      decode.setHtml(t);
      b->text(decode.toPlainText());
      break;
    }
    case MD_TEXT_CODE:
      if (b->inCode) {
        // Every line of a code block is a block of its own, so the ground spans the width.
        // A line end opens the next block only once more text follows, so the last one adds none.
        const QStringList lines = t.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
          if (i) ++b->codeBreaks;
          if (lines[i].isEmpty()) continue;
          for (; b->codeBreaks > 0; --b->codeBreaks) b->newBlock();
          b->text(lines[i]);
        }
      } else {
        b->text(t);
      }
      break;
    default: b->text(t); break;
  }
  return 0;
}

}  // namespace

void render(QTextDocument& document, const std::string& markdown, const QFont& font, const QColor& color,
            const QColor& linkColor, const QColor& codeBackground) {
  document.clear();
  document.setDocumentMargin(0);
  document.setDefaultFont(font);
  Builder b;
  b.document = &document;
  b.cursor = QTextCursor(&document);
  b.font = font;
  b.color = color;
  b.linkColor = linkColor;
  b.codeBackground = codeBackground;
  b.monoFamilies = Theme::font(11, QFont::Normal, true).families();
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_NOHTML | MD_FLAG_STRIKETHROUGH | MD_FLAG_TABLES | MD_FLAG_PERMISSIVEAUTOLINKS;
  parser.enter_block = enterBlock;
  parser.leave_block = leaveBlock;
  parser.enter_span = enterSpan;
  parser.leave_span = leaveSpan;
  parser.text = onText;
  if (md_parse(markdown.data(), MD_SIZE(markdown.size()), &parser, &b) != 0) {
    document.clear();
    QTextCharFormat plain;
    plain.setFont(font);
    plain.setForeground(color);
    QTextCursor(&document).insertText(QString::fromStdString(markdown), plain);
  }
}

}  // namespace qs::PlanMarkdown
