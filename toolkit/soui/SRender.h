// Interfaces of the component modules: the render factory and the image decoder.
// Modules implement them; the core only draws through them.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMargins>
#include <QPaintDevice>
#include <QRect>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>

#include "toolkit/soui/Win32Types.h"

namespace SOUI {

// Reference counting shared by every object a module hands out.
struct IObjRef {
  virtual long AddRef() = 0;
  virtual long Release() = 0;

 protected:
  virtual ~IObjRef() = default;
};

template <class T>
class TObjRefImpl : public T {
 public:
  long AddRef() override { return ++refs_; }
  long Release() override {
    long left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<long> refs_{1};
};

// A decoded picture, always ARGB32 premultiplied. A picture of one colour may keep that colour
// alone: Image() is then its one pixel, while Size() stays the picture's own. One whose rows are
// all alike may keep one row (Image() is one row high), one whose columns are all alike one
// column (one pixel wide).
struct IBitmap : IObjRef {
  virtual const QImage& Image() const = 0;
  virtual QSize Size() const = 0;
  // The colour (premultiplied) of every pixel, when the bitmap keeps no more than that.
  virtual std::optional<QRgb> UniformColor() const = 0;
  int Width() const { return Size().width(); }
  int Height() const { return Size().height(); }
  // Image() is one row that every row of the picture repeats, or one column that every column does.
  bool KeepsOneRow() const { return Height() > 1 && Image().height() == 1 && Image().width() == Width(); }
  bool KeepsOneColumn() const { return Width() > 1 && Image().width() == 1 && Image().height() == Height(); }
  // Every pixel at the picture's size; a copy for one kept as its colour or a line.
  QImage Pixels() const {
    const std::optional<QRgb> c = UniformColor();
    if (!c && Image().size() == Size()) return Image();
    QImage full(Size(), QImage::Format_ARGB32_Premultiplied);
    if (c) {
      full.fill(*c);
    } else if (KeepsOneRow()) {
      for (int y = 0; y < full.height(); ++y) std::copy_n(Image().constScanLine(0), full.bytesPerLine(), full.scanLine(y));
    } else {
      for (int y = 0; y < full.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(full.scanLine(y));
        std::fill(line, line + full.width(), Image().pixel(0, y));
      }
    }
    return full;
  }
};

struct IImgDecoderFactory : IObjRef {
  // Decodes PNG or JPEG bytes; false when the bytes are neither or are damaged.
  [[nodiscard]] virtual bool DecodeImage(const void* data, size_t size, IBitmap** out) = 0;
  [[nodiscard]] virtual bool DecodeFile(const QString& path, IBitmap** out) = 0;
  // The size DecodeImage would give, from the picture's header alone; false where it would fail
  // before decoding (neither PNG nor JPEG, or too large).
  [[nodiscard]] virtual bool ReadImageSize(const void* data, size_t size, QSize* out) = 0;
};

// Drawing onto one image. Coordinates are the target's pixels after Translate.
struct IRenderTarget : IObjRef {
  virtual void FillRect(const QRect& r, const QColor& c) = 0;
  virtual void DrawRectangle(const QRect& r, const QColor& c, int width) = 0;
  virtual void DrawLine(QPoint a, QPoint b, const QColor& c, int width, Qt::PenStyle style) = 0;
  // Stretches src of the bitmap onto dst.
  virtual void DrawBitmap(const QRect& dst, IBitmap* bmp, const QRect& src, int alpha) = 0;
  // Nine-patch: the margins of src keep their size, the middle stretches.
  virtual void DrawBitmap9Patch(const QRect& dst, IBitmap* bmp, const QRect& src, const QMargins& m,
                                int alpha) = 0;
  virtual void DrawText(const QRect& r, const QString& text, const QFont& font, const QColor& c,
                        UINT dtFlags) = 0;
  virtual QSize MeasureText(const QString& text, const QFont& font, int wrapWidth) = 0;
  virtual void PushClipRect(const QRect& r) = 0;
  virtual void PopClip() = 0;
  virtual void Translate(int dx, int dy) = 0;
  // The rectangle drawing reaches now (the clips intersected), in the current coordinates:
  // a window outside it need not draw.
  virtual QRect GetClipBox() const = 0;
};

// How often pictures were scaled, and what the kept scaled copies hold.
struct RenderStats {
  size_t scaled = 0;   // scalings done
  size_t reused = 0;   // draws served by a kept copy
  size_t entries = 0;  // copies kept
  size_t bytes = 0;    // their pixels
};

struct IRenderFactory : IObjRef {
  virtual void SetImgDecoderFactory(IImgDecoderFactory* decoder) = 0;
  virtual IImgDecoderFactory* GetImgDecoderFactory() = 0;
  // A render target drawing onto `image`, which must outlive it.
  [[nodiscard]] virtual bool CreateRenderTarget(QImage* image, IRenderTarget** out) = 0;
  // A render target drawing within `bounds` of any paint device (a window in its paint event),
  // which must outlive it.
  [[nodiscard]] virtual bool CreateDeviceRenderTarget(QPaintDevice* device, const QRect& bounds,
                                                      IRenderTarget** out) = 0;
  [[nodiscard]] virtual bool CreateBitmap(const QImage& image, IBitmap** out) = 0;
  virtual RenderStats GetRenderStats() const = 0;
};

// The entry point every component module exports.
using FunSCreateInstance = BOOL (*)(IObjRef** out);

}  // namespace SOUI
