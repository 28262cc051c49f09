// The application icon and desktop entry as a desktop shows them: the icon
// drawn by librsvg (what GTK menus and docks use) over a dark and a light top
// bar, and the entry checked by desktop-file-validate.
#include <QColor>
#include <QImage>

#include <filesystem>

#include "UiTestSupport.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

const std::string kData = std::string(QUILLSTONE_SOURCE_DIR) + "/data";

double luminance(QRgb c) { return (0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c)) / 255.0; }

struct Bar {
  const char* name;
  const char* colour;
};

class AppIconOn : public ::testing::TestWithParam<Bar> {};

// Somewhere in the icon's outer edge the drawing must stand clearly apart from
// the bar, or its outline dissolves into it.
TEST_P(AppIconOn, ItsEdgeStandsOutFromTheBar) {
  if (!test::haveProgram("rsvg-convert")) GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin)";
  test::TempDir dir;
  const std::string png = dir / "icon.png";
  const auto r = test::run({"rsvg-convert", "-w", "128", "-h", "128", "-b", GetParam().colour, "-o", png,
                            kData + "/quillstone.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  QImage image(QString::fromStdString(png));
  ASSERT_FALSE(image.isNull());
  const double bar = luminance(QColor(GetParam().colour).rgb());

  // Along the middle row and column, from each side: the first pixels that
  // are not the bar are the icon's edge.
  const int mid = image.width() / 2;
  struct Ray {
    int x, y, dx, dy;
  };
  for (const Ray ray : {Ray{0, mid, 1, 0}, Ray{image.width() - 1, mid, -1, 0}, Ray{mid, 0, 0, 1},
                        Ray{mid, image.height() - 1, 0, -1}}) {
    int x = ray.x, y = ray.y;
    while (x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
           std::abs(luminance(image.pixel(x, y)) - bar) < 0.02) {
      x += ray.dx;
      y += ray.dy;
    }
    double strongest = 0;
    for (int step = 0; step < 12 && x >= 0 && y >= 0 && x < image.width() && y < image.height(); ++step) {
      strongest = std::max(strongest, std::abs(luminance(image.pixel(x, y)) - bar));
      x += ray.dx;
      y += ray.dy;
    }
    EXPECT_GE(strongest, 0.35) << "on " << GetParam().name << " from (" << ray.x << "," << ray.y << ")";
  }
  std::filesystem::create_directories(std::string(QUILLSTONE_BINARY_DIR) + "/artefacts");
  image.save(QString::fromUtf8(QUILLSTONE_BINARY_DIR) + "/artefacts/icon-" + GetParam().name + ".png");
}

INSTANTIATE_TEST_SUITE_P(Bars, AppIconOn,
                         ::testing::Values(Bar{"dark", "#1d1d1f"}, Bar{"black", "#000000"},
                                           Bar{"light", "#f2f2f2"}, Bar{"white", "#ffffff"}),
                         [](const auto& bar) { return std::string(bar.param.name); });

TEST(DesktopEntry, ValidatesWithOneMainCategory) {
  if (!test::haveProgram("desktop-file-validate")) GTEST_SKIP() << "needs desktop-file-validate";
  const std::string entry = kData + "/quillstone.desktop";
  const auto r = test::run({"desktop-file-validate", entry});
  EXPECT_EQ(r.status, 0) << r.err;
  // Hints are printed too, among them the one for several main categories.
  EXPECT_EQ(r.out + r.err, "") << r.out << r.err;

  static const char* kMain[] = {"AudioVideo", "Audio", "Video", "Development", "Education", "Game", "Graphics",
                                "Network", "Office", "Science", "Settings", "System", "Utility"};
  const std::string text = test::readFile(entry);
  const auto at = text.find("\nCategories=");
  ASSERT_NE(at, std::string::npos);
  const std::string line = text.substr(at + 12, text.find('\n', at + 1) - at - 12);
  int main = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t end = std::min(line.find(';', pos), line.size());
    const std::string category = line.substr(pos, end - pos);
    for (const char* m : kMain) main += category == m;
    pos = end + 1;
  }
  EXPECT_EQ(main, 1) << line;
}

}  // namespace
}  // namespace qs
