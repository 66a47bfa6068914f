// The bitmap both component modules hand out: a QImage, reference counted.
#pragma once

#include <utility>

#include "toolkit/soui/SRender.h"

namespace SOUI {

class QImageBitmap final : public TObjRefImpl<IBitmap> {
 public:
  explicit QImageBitmap(QImage image) : image_(std::move(image)) {
    if (image_.format() != QImage::Format_ARGB32_Premultiplied)
      image_ = image_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const QImage& Image() const override { return image_; }

 private:
  QImage image_;
};

}  // namespace SOUI
