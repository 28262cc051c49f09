#include "ui/PlanMarkdown.h"

#include <QTextBlock>
#include <QTextDocument>

#include "UiTestSupport.h"
#include "ui/Theme.h"

namespace qs {
namespace {

struct Block {
  QString text;
  QTextBlockFormat format;
  QTextCharFormat first;  // of the block's first fragment
};

std::vector<Block> blocks(const std::string& markdown) {
  static QTextDocument document;
  PlanMarkdown::render(document, markdown, Theme::font(11.5), Theme::textSecondary(), Theme::accentBlue(), Qt::black);
  std::vector<Block> out;
  for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
    QTextCharFormat first = b.begin() != b.end() ? b.begin().fragment().charFormat() : b.charFormat();
    out.push_back({b.text(), b.blockFormat(), first});
  }
  return out;
}

TEST(PlanMarkdown, HeadingsListsAndCodeAreDrawnNotPrinted) {
  const auto b = blocks(
      "# Plan: tar support\n"
      "\n"
      "Add **tar** reading.\n"
      "\n"
      "## Steps\n"
      "1. Parse the header\n"
      "2. Stream `entries`\n"
      "   - nested detail\n"
      "\n"
      "```cpp\n"
      "int main() {\n"
      "\n"
      "  return 0;\n"
      "}\n"
      "```\n"
      "\n"
      "> a quote\n");
  std::vector<QString> texts;
  for (const Block& x : b) texts.push_back(x.text);
  EXPECT_EQ(texts, (std::vector<QString>{"Plan: tar support", "Add tar reading.", "Steps", "1. Parse the header",
                                         "2. Stream entries", "\u2022 nested detail", "int main() {", "",
                                         "  return 0;", "}", "a quote"}));
  const double body = Theme::font(11.5).pointSizeF();
  EXPECT_GT(b[0].first.font().pointSizeF(), body + 2);
  EXPECT_EQ(b[0].first.font().weight(), QFont::Bold);
  EXPECT_GT(b[2].first.font().pointSizeF(), body);
  EXPECT_LT(b[2].first.font().pointSizeF(), b[0].first.font().pointSizeF());
  EXPECT_EQ(b[1].first.font().weight(), QFont::Normal);
  // Nested items sit further in than their parents, which sit in from the text.
  EXPECT_EQ(b[1].format.leftMargin(), 0);
  EXPECT_GT(b[3].format.leftMargin(), 0);
  EXPECT_GT(b[5].format.leftMargin(), b[3].format.leftMargin());
  // Code in the monospaced face on its own ground, every line of it.
  for (std::size_t i = 6; i < 10; ++i) {
    EXPECT_EQ(b[i].format.background().color(), QColor(Qt::black)) << i;
    EXPECT_TRUE(b[i].text.isEmpty() || b[i].first.fontFixedPitch()) << i;
  }
  EXPECT_EQ(b[1].format.background().style(), Qt::NoBrush);
  EXPECT_EQ(b[10].first.foreground().color(), Theme::textTertiary());
}

TEST(PlanMarkdown, InlineStylesAndSoftBreaks) {
  const auto b = blocks("A *b* ~~c~~ [d](https://x.test)\nnext line");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].text, "A b c d next line");
}

}  // namespace
}  // namespace qs
