// The bitmap both component modules hand out: a QImage, reference counted.
#pragma once

#include <utility>

#include "toolkit/soui/SRender.h"

namespace SOUI {

class QImageBitmap final : public TObjRefImpl<IBitmap> {
 public:
  explicit QImageBitmap(QImage image) : image_(std::move(image)) {
    // In place where the depth allows (ARGB32, RGB32): no second copy of the pixels.
    if (image_.format() != QImage::Format_ARGB32_Premultiplied) image_.convertTo(QImage::Format_ARGB32_Premultiplied);
  }
  const QImage& Image() const override { return image_; }

 private:
  QImage image_;
};

}  // namespace SOUI
