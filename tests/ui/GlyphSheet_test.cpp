#include <QPainter>

#include <filesystem>

#include "UiTestSupport.h"
#include "ui/Theme.h"

namespace qs {
namespace {

// Draws every glyph at three sizes into an artefact to look at; a glyph that
// draws nothing at 16 points would leave its cell black.
TEST(GlyphSheet, EveryGlyphIsVisibleAtPanelSizes) {
  const QStringList names = Theme::symbolNames();
  const int sizes[] = {10, 16, 64};
  QImage sheet(names.size() * 80, 3 * 80, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::black);
  QPainter p(&sheet);
  for (int i = 0; i < names.size(); ++i)
    for (int j = 0; j < 3; ++j)
      Theme::drawSymbol(p, names[i], QRectF(i * 80 + 8, j * 80 + 8, sizes[j], sizes[j]), Theme::accentOrange());
  p.end();
  for (int i = 0; i < names.size(); ++i) {
    int lit = 0;
    for (int y = 88; y < 104; ++y)
      for (int x = i * 80 + 8; x < i * 80 + 24; ++x) lit += qRed(sheet.pixel(x, y)) > 40;
    EXPECT_GT(lit, 12) << names[i].toStdString();
  }
  std::filesystem::create_directories(std::string(QUILLSTONE_BINARY_DIR) + "/artefacts");
  sheet.save(QString::fromUtf8(QUILLSTONE_BINARY_DIR) + "/artefacts/glyphs.png");
}

}  // namespace
}  // namespace qs
