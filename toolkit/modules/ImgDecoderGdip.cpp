// Image decoder component: PNG and JPEG through Qt's image readers.
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <limits>

#include "toolkit/modules/QImageBitmap.h"

namespace SOUI {
namespace {

// Pictures larger than this are refused rather than decoded into gigabytes.
constexpr int kMaxPixels = 64 * 1024 * 1024;

// Whether the reader's picture is one we decode; its size, when the header tells it.
bool Acceptable(QImageReader& reader, QSize* size) {
  const QByteArray format = reader.format().toLower();
  // Other formats are refused here, before any pixels are decoded.
  if (format != "png" && format != "jpeg" && format != "jpg") return false;
  *size = reader.size();
  // The product is taken in 64 bits because two large int sides could overflow. 8192 x 8192 is
  // exactly the limit and passes, 8192 x 8193 does not; an unknown size passes too.
  return !size->isValid() || static_cast<qint64>(size->width()) * size->height() <= kMaxPixels;
}

// Writes the result only on success, so callers clear it first.
bool Accept(QImageReader& reader, IBitmap** out) {
  QSize size;
  if (!Acceptable(reader, &size)) return false;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return false;
  *out = QImageBitmap::Decoded(std::move(image));
  return true;
}

bool Usable(const void* data, size_t size) {
  // The upper bound also keeps the later cast to the signed qsizetype in range.
  return data != nullptr && size != 0 && size <= static_cast<size_t>(std::numeric_limits<int>::max());
}

class ImgDecoderFactory final : public TObjRefImpl<IImgDecoderFactory> {
 public:
  bool DecodeImage(const void* data, size_t size, IBitmap** out) override {
    *out = nullptr;
    if (!Usable(data, size)) return false;
    // Wraps the caller's memory without copying, which suffices because decoding finishes before
    // this returns.
    QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return Accept(reader, out);
  }
  bool ReadImageSize(const void* data, size_t size, QSize* out) override {
    *out = QSize();
    if (!Usable(data, size)) return false;
    QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // No pixels are decoded. An unknown size, which decoding tolerates, is a failure here; a
    // picture over the limit also returns false, though its size has been stored.
    return Acceptable(reader, out) && out->isValid();
  }
  bool DecodeFile(const QString& path, IBitmap** out) override {
    *out = nullptr;
    QImageReader reader(path);
    // A file that cannot be read yields an empty format and is refused like an unsupported one.
    return Accept(reader, out);
  }
};

}  // namespace
}  // namespace SOUI

// C linkage keeps the exported name unmangled, so it can be looked up in the loaded module by
// name.
extern "C" __attribute__((visibility("default"))) BOOL SCreateInstance(SOUI::IObjRef** out) {
  if (out == nullptr) return FALSE;
  *out = new SOUI::ImgDecoderFactory();
  return TRUE;
}
