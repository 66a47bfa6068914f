// The committed artwork against its generator and against the UI definition that uses it.
#include "resources/artwork/Artwork.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace tessaly::artwork {
namespace {

// Holds three things against each other: the committed PNG files, the list from MainImages() and
// the skins of the UI definition. The first two tests read only image sizes, file names and XML,
// so they run without a GUI application. The WithGui tests draw the images again and compare
// pixels. Everything on disk is found below the folder named by TESSALY_RESOURCES.
QString ResourcesDir() {
  const char* dir = std::getenv("TESSALY_RESOURCES");
  return dir ? QString::fromLocal8Bit(dir) : QString();
}

QString ImagePath(const QString& name) { return ResourcesDir() + QStringLiteral("/res/IMG.MAIN/") + name + ".png"; }

// The pointers lead into the vector that MainImages() returns by reference, so nothing is copied.
// emplace keeps the first of two equal names, so a duplicate shows up as a map smaller than the
// list.
std::map<QString, const ImageRecipe*> RecipesByName() {
  std::map<QString, const ImageRecipe*> recipes;
  for (const ImageRecipe& recipe : MainImages()) recipes.emplace(recipe.name, &recipe);
  return recipes;
}

// Mean absolute channel difference, 0 to 255.
double MeanDifference(const QImage& a, const QImage& b) {
  // Both images need the same size and at least one pixel: the loops follow a, and the sum is
  // divided by its area. Images that differ only in alpha, by 80 everywhere, give 80 / 4 = 20.
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
             std::abs(qAlpha(p) - qAlpha(q));
    }
  }
  return sum / (4.0 * a.width() * a.height());
}

// How many pixels differ by more than `tolerance` in some channel.
int DifferingPixels(const QImage& a, const QImage& b, int tolerance) {
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      // The largest channel difference decides, so a pixel counts once however many channels are
      // off. With tolerance 2, a pixel off by 2 in all four channels passes and one off by 3 in a
      // single channel counts.
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      if (d > tolerance) ++count;
    }
  }
  return count;
}

class WithGui : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadCaptionFonts()) << "fonts-noto-cjk is needed to draw the captions"; }
  // QGuiApplication keeps references to argc and argv, so these three members must be declared
  // before app_: they are then built first and destroyed last. The application exists before SetUp
  // loads the fonts.
  int argc_ = 1;
  char arg0_[8] = "artwork";
  char* argv_[1] = {arg0_};
  QGuiApplication app_{argc_, argv_};
};

TEST(Artwork, CommittedImagesAreExactlyTheGeneratedSet) {
  ASSERT_FALSE(ResourcesDir().isEmpty());
  const auto recipes = RecipesByName();
  EXPECT_EQ(recipes.size(), 72u);
  for (const auto& [name, recipe] : recipes) {
    QImageReader reader(ImagePath(name));
    ASSERT_TRUE(reader.canRead()) << qPrintable(name) << " is not committed";
    EXPECT_EQ(reader.size(), QSize(recipe->cellWidth * recipe->states, recipe->cellHeight)) << qPrintable(name);
  }
  const QStringList files = QDir(ResourcesDir() + "/res/IMG.MAIN").entryList(QDir::Files);
  for (const QString& file : files) {
    EXPECT_TRUE(recipes.count(QFileInfo(file).completeBaseName())) << qPrintable(file) << " has no generator entry";
  }
  // Catches what the base names miss, such as a second file with the same base name but another
  // suffix.
  EXPECT_EQ(files.size(), 72);
}

// Every skin draws one generated image with the state count the image was drawn for, and
// every image has its skin.
TEST(Artwork, UiDefinitionSkinsMatchTheImagesStates) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((ResourcesDir() + "/res/UIDEF/XML_INIT.xml").toLocal8Bit().constData()));
  const auto recipes = RecipesByName();
  std::set<QString> used;
  for (const pugi::xml_node skin : doc.child("uidef").child("skin").children()) {
    const std::string src = skin.attribute("src").as_string();
    // rfind with position 0 only matches at the start of the string. The prefix is 9 characters
    // long, which is why substr(9) leaves the bare image name.
    ASSERT_EQ(src.rfind("IMG.MAIN:", 0), 0u) << skin.attribute("name").as_string();
    const QString image = QString::fromStdString(src.substr(9));
    const auto it = recipes.find(image);
    // Must stop the test here, because the checks below dereference the iterator.
    ASSERT_NE(it, recipes.end()) << src;
    EXPECT_TRUE(used.insert(image).second) << src << " is used by two skins";
    const std::string kind = skin.name();
    if (kind == "scrollbar") {
      EXPECT_EQ(it->second->states, 1);  // one image of 4 columns by 2 rows
      EXPECT_EQ(it->second->cellWidth % 4, 0);
      EXPECT_EQ(it->second->cellHeight % 2, 0);
    } else {
      EXPECT_TRUE(kind == "imglist" || kind == "imgframe") << kind;
      // A skin without a states attribute counts as having one state.
      EXPECT_EQ(skin.attribute("states").as_int(1), it->second->states) << skin.attribute("name").as_string();
    }
  }
  // Each entry in used is a known recipe and appears once, so equal sizes mean that no image lacks
  // a skin. It also fails if the skin node is missing and the loop never ran.
  EXPECT_EQ(used.size(), recipes.size());
}

TEST_F(WithGui, GeneratorReproducesTheCommittedImages) {
  for (const ImageRecipe& recipe : MainImages()) {
    const QImage committed = QImage(ImagePath(recipe.name)).convertToFormat(QImage::Format_ARGB32);
    const QImage drawn = Render(recipe);
    // A missing file loads as a null image of size 0 x 0 and fails here, before the pixel
    // comparison reads both images at the same coordinates.
    ASSERT_EQ(committed.size(), drawn.size()) << qPrintable(recipe.name);
    // Room for rounding in the rasteriser, not for a changed drawing.
    const int allowed = committed.width() * committed.height() / 1000;
    // The allowance is one pixel in a thousand, rounded down: a 200 x 40 strip may have 8
    // differing pixels, an image under 1000 pixels none.
    EXPECT_LE(DifferingPixels(committed, drawn, 2), allowed)
        << qPrintable(recipe.name) << ": redraw with the tessaly_redraw_artwork target";
  }
  // The two window icons are compared without tolerance, the desktop icons below only by size.
  EXPECT_EQ(QImage(ResourcesDir() + "/res/ICON/LOGO.png"), RenderLogo(32));
  EXPECT_EQ(QImage(ResourcesDir() + "/res/ICON/LOGO_16.png"), RenderLogo(16));
  for (int size : {16, 32, 48, 128, 256}) {
    const QImage icon(ResourcesDir() + QStringLiteral("/desktop/icons/tessaly_%1.png").arg(size));
    EXPECT_EQ(icon.size(), QSize(size, size)) << size;
  }
}

// The category entries carry their names and look clearly different when checked; so do the
// check boxes and radio buttons.
TEST_F(WithGui, CheckedStatesStandOutFromUnchecked) {
  for (const ImageRecipe& recipe : MainImages()) {
    if (recipe.states != 8 || recipe.name == "ID_PNG_ITEM_INSTALL_BUSY") continue;
    const QImage strip = Render(recipe);
    const QImage unchecked = strip.copy(0, 0, recipe.cellWidth, recipe.cellHeight);
    // In these strips cells 0 to 3 are the unchecked states and 4 to 7 the checked ones, so cell 4
    // is the counterpart of cell 0. With cells 20 wide it starts at x = 80.
    const QImage checked = strip.copy(4 * recipe.cellWidth, 0, recipe.cellWidth, recipe.cellHeight);
    EXPECT_GT(MeanDifference(unchecked, checked), 20.0) << qPrintable(recipe.name);
  }
}

}  // namespace
}  // namespace tessaly::artwork
