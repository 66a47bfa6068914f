// Draws the program's images into a resources folder:
//   tessaly-artwork <resources-dir>     writes res/IMG.MAIN/<name>.png, res/ICON/LOGO*.png and
//                                       desktop/icons/tessaly_<size>.png
//   tessaly-artwork --list              prints "<name> <width> <height> <states>" per image
//   tessaly-artwork --sheet <file.png>  draws every image, enlarged, on one sheet for review
#include "resources/artwork/Artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>
#include <cstring>

namespace {

// Sizes of the window icon (32, 16) and of the desktop entry's icons.
constexpr int kIconSizes[] = {16, 32, 48, 128, 256};

bool Save(const QImage& image, const QString& path) {
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// Every image at twice its size on a light grey ground, with its name; large ones at their size.
QImage ContactSheet() {
  using namespace tessaly::artwork;
  constexpr int kWidth = 1800;
  std::vector<std::pair<QString, QImage>> items;
  for (const ImageRecipe& recipe : MainImages()) items.emplace_back(recipe.name, Render(recipe));
  items.emplace_back(QStringLiteral("LOGO 32"), RenderLogo(32));
  items.emplace_back(QStringLiteral("LOGO 16"), RenderLogo(16));
  int x = 10, y = 10, rowHeight = 0;
  struct Placed { QString name; QImage image; QRect at; };
  std::vector<Placed> placed;
  for (auto& [name, image] : items) {
    const int scale = image.width() * 2 <= kWidth - 20 && image.height() <= 120 ? 2 : 1;
    const QSize size = image.size() * scale;
    if (x + size.width() > kWidth - 10) { x = 10; y += rowHeight + 24; rowHeight = 0; }
    placed.push_back({name, image, QRect(QPoint(x, y + 14), size)});
    x += std::max(size.width(), 150) + 16;
    rowHeight = std::max(rowHeight, size.height() + 14);
  }
  QImage sheet(kWidth, y + rowHeight + 24, QImage::Format_ARGB32);
  sheet.fill(QColor(0xdd, 0xe1, 0xe8));
  QPainter p(&sheet);
  QFont font;
  font.setPixelSize(11);
  p.setFont(font);
  for (const Placed& item : placed) {
    p.setPen(Qt::black);
    p.drawText(item.at.topLeft() + QPoint(0, -3), item.name);
    p.drawImage(item.at, item.image);
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly::artwork;
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const ImageRecipe& recipe : MainImages()) {
      std::printf("%s %d %d %d\n", qPrintable(recipe.name), recipe.cellWidth * recipe.states, recipe.cellHeight, recipe.states);
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--sheet") == 0) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!LoadCaptionFonts()) return 1;
    return Save(ContactSheet(), QString::fromLocal8Bit(argv[2])) ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resources-dir> | --list\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (!LoadCaptionFonts()) {
    std::fprintf(stderr, "the Noto Sans CJK SC fonts are missing (fonts-noto-cjk)\n");
    return 1;
  }
  const QDir root(QString::fromLocal8Bit(argv[1]));
  if (!root.mkpath(QStringLiteral("res/IMG.MAIN")) || !root.mkpath(QStringLiteral("res/ICON")) ||
      !root.mkpath(QStringLiteral("desktop/icons"))) {
    std::fprintf(stderr, "cannot create the output folders under %s\n", argv[1]);
    return 1;
  }
  bool ok = true;
  for (const ImageRecipe& recipe : MainImages()) {
    ok = Save(Render(recipe), root.filePath(QStringLiteral("res/IMG.MAIN/%1.png").arg(recipe.name))) && ok;
  }
  // The window icon: LOGO:32 shows ICON:LOGO, LOGO:16 the drawing made for 16 pixels.
  ok = Save(RenderLogo(32), root.filePath(QStringLiteral("res/ICON/LOGO.png"))) && ok;
  ok = Save(RenderLogo(16), root.filePath(QStringLiteral("res/ICON/LOGO_16.png"))) && ok;
  for (int size : kIconSizes) {
    ok = Save(RenderLogo(size), root.filePath(QStringLiteral("desktop/icons/tessaly_%1.png").arg(size))) && ok;
  }
  return ok ? 0 : 1;
}
