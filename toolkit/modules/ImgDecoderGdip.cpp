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

bool Accept(QImageReader& reader, IBitmap** out) {
  const QByteArray format = reader.format().toLower();
  if (format != "png" && format != "jpeg" && format != "jpg") return false;
  const QSize size = reader.size();
  if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > kMaxPixels) return false;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return false;
  *out = new QImageBitmap(std::move(image));
  return true;
}

class ImgDecoderFactory final : public TObjRefImpl<IImgDecoderFactory> {
 public:
  bool DecodeImage(const void* data, size_t size, IBitmap** out) override {
    *out = nullptr;
    if (data == nullptr || size == 0 || size > static_cast<size_t>(std::numeric_limits<int>::max()))
      return false;
    QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return Accept(reader, out);
  }
  bool DecodeFile(const QString& path, IBitmap** out) override {
    *out = nullptr;
    QImageReader reader(path);
    return Accept(reader, out);
  }
};

}  // namespace
}  // namespace SOUI

extern "C" __attribute__((visibility("default"))) BOOL SCreateInstance(SOUI::IObjRef** out) {
  if (out == nullptr) return FALSE;
  *out = new SOUI::ImgDecoderFactory();
  return TRUE;
}
