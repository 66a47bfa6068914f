// The bitmap both component modules hand out: a QImage, reference counted.
#pragma once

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
  // A decoded picture; one of a single colour keeps one pixel and its size, since flat
  // backgrounds are large and drawing them is a fill.
  static QImageBitmap* Decoded(QImage image) {
    auto* bmp = new QImageBitmap(std::move(image));
    if (const std::optional<QRgb> c = OneColour(bmp->image_)) {
      bmp->image_ = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
      bmp->image_.fill(*c);
      bmp->uniform_ = c;
    }
    return bmp;
  }
  const QImage& Image() const override { return image_; }
  QSize Size() const override { return size_; }
  std::optional<QRgb> UniformColor() const override { return uniform_; }

 private:
  // The colour of every pixel, if they share one; stops at the first that differs.
  static std::optional<QRgb> OneColour(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    const QRgb first = reinterpret_cast<const QRgb*>(image.constScanLine(0))[0];
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x)
        if (line[x] != first) return std::nullopt;
    }
    return first;
  }

  QImage image_;
  QSize size_;
  std::optional<QRgb> uniform_;
};

}  // namespace SOUI
