// The bitmap both component modules hand out: a QImage, reference counted.
#pragma once

#include <cstring>
#include <optional>
#include <utility>

#include "toolkit/soui/SRender.h"

namespace SOUI {

class QImageBitmap final : public TObjRefImpl<IBitmap> {
 public:
  explicit QImageBitmap(QImage image) : image_(std::move(image)), size_(image_.size()) {
    // In place where the depth allows (ARGB32, RGB32): no second copy of the pixels.
    if (image_.format() != QImage::Format_ARGB32_Premultiplied) image_.convertTo(QImage::Format_ARGB32_Premultiplied);
  }
  // A decoded picture; one of a single colour keeps one pixel and its size, one whose rows (or
  // columns) are all alike keeps one row (or column), since flat backgrounds and bands are large
  // and drawing them is a fill.
  static QImageBitmap* Decoded(QImage image) {
    auto* bmp = new QImageBitmap(std::move(image));
    QImage& kept = bmp->image_;
    if (kept.isNull()) return bmp;
    const bool rowsAlike = RowsAlike(kept), columnsAlike = ColumnsAlike(kept);
    if (rowsAlike && columnsAlike) {
      bmp->uniform_ = reinterpret_cast<const QRgb*>(kept.constScanLine(0))[0];
      kept = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
      kept.fill(*bmp->uniform_);
    } else if (rowsAlike) {
      kept = kept.copy(0, 0, kept.width(), 1);
    } else if (columnsAlike) {
      kept = kept.copy(0, 0, 1, kept.height());
    }
    return bmp;
  }
  const QImage& Image() const override { return image_; }
  QSize Size() const override { return size_; }
  std::optional<QRgb> UniformColor() const override { return uniform_; }

 private:
  // Whether every row equals the first; stops at the first that differs.
  static bool RowsAlike(const QImage& image) {
    const auto bytes = static_cast<size_t>(image.width()) * sizeof(QRgb);
    for (int y = 1; y < image.height(); ++y)
      if (std::memcmp(image.constScanLine(y), image.constScanLine(0), bytes) != 0) return false;
    return true;
  }
  // Whether every row is of one colour; stops at the first that is not.
  static bool ColumnsAlike(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 1; x < image.width(); ++x)
        if (line[x] != line[0]) return false;
    }
    return true;
  }

  QImage image_;
  QSize size_;
  std::optional<QRgb> uniform_;
};

}  // namespace SOUI
