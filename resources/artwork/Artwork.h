#pragma once
// The program's artwork, drawn from code so that every image can be reproduced from the
// repository. Each image is a horizontal strip of equally sized cells, one per state or frame.

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

class QPainter;

namespace tessaly::artwork {

struct ImageRecipe {
  QString name;    // resource name, e.g. "ID_PNG_SYS_CHECKBOX"; the file is <name>.png
  int cellWidth;   // one state
  int cellHeight;
  int states;      // cells laid side by side, left to right
  // Draws one cell; the painter's origin is the cell's top-left corner.
  std::function<void(QPainter&, int state)> draw;
};

// The 72 images behind the skins of the UI definition, in a fixed order.
const std::vector<ImageRecipe>& MainImages();

// The window icon in the given square size (32, 16, and larger ones for the desktop entry).
QImage RenderLogo(int size);

// Renders all cells of one image onto a transparent strip.
QImage Render(const ImageRecipe& recipe);

// Loads the fonts the captions use from the installed font files, so that the drawing does not
// depend on the platform's font configuration. Returns false when a face is missing.
[[nodiscard]] bool LoadCaptionFonts();

}  // namespace tessaly::artwork
