// Render component: render targets over QPainter. All of the toolkit's drawing goes through it.
#include <QBrush>
#include <QPainter>
#include <QTransform>
#include <QPen>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "toolkit/modules/QImageBitmap.h"
#include "toolkit/soui/STextLayout.h"

namespace SOUI {
namespace {

// Smoothly scaled copies of pictures by picture, slice and target size, so that a repaint
// draws a kept copy instead of scaling again (scaling on every paint also woke Qt's thread
// pool each time). The least recently used go first beyond either bound; a copy larger than
// a quarter of the budget is scaled for its draw and not kept.
class ScaledImageCache {
 public:
  static constexpr size_t kMaxEntries = 128;
  static constexpr size_t kMaxBytes = size_t{8} * 1024 * 1024;

  // The picture's slice `src` scaled to `size`.
  const QImage& Get(const QImage& image, const QRect& src, QSize size) {
    const Key key{image.cacheKey(), src.x(), src.y(), src.width(), src.height(), size.width(), size.height()};
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      ++stats_.reused;
      it->second.lastUse = ++clock_;
      return it->second.image;
    }
    ++stats_.scaled;
    QImage scaled = image.copy(src).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const auto bytes = static_cast<size_t>(scaled.sizeInBytes());
    if (bytes > kMaxBytes / 4) {
      oversize_ = std::move(scaled);
      return oversize_;
    }
    Trim(bytes);
    stats_.bytes += bytes;
    return entries_.emplace(key, Entry{std::move(scaled), ++clock_, bytes}).first->second.image;
  }
  RenderStats Stats() const {
    RenderStats s = stats_;
    s.entries = entries_.size();
    return s;
  }

 private:
  // The picture's cache key (its contents), the slice and the size.
  using Key = std::tuple<qint64, int, int, int, int, int, int>;
  struct Entry {
    QImage image;
    uint64_t lastUse;
    size_t bytes;
  };
  void Trim(size_t incoming) {
    while (!entries_.empty() && (entries_.size() + 1 > kMaxEntries || stats_.bytes + incoming > kMaxBytes)) {
      auto oldest = entries_.begin();
      for (auto i = entries_.begin(); i != entries_.end(); ++i)
        if (i->second.lastUse < oldest->second.lastUse) oldest = i;
      stats_.bytes -= oldest->second.bytes;
      entries_.erase(oldest);
    }
  }

  std::map<Key, Entry> entries_;
  QImage oversize_;  // the last copy too large to keep, alive for its one draw
  uint64_t clock_ = 0;
  RenderStats stats_;
};

class RenderTarget final : public TObjRefImpl<IRenderTarget> {
 public:
  RenderTarget(QPaintDevice* device, const QRect& bounds, ScaledImageCache* scaled) : painter_(device), scaled_(scaled) {
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    clips_.push_back({bounds, {}});
  }
  void FillRect(const QRect& r, const QColor& c) override {
    if (c.alpha() == 0) return;
    painter_.fillRect(r, c);
  }
  void DrawRectangle(const QRect& r, const QColor& c, int width) override {
    QPen pen(c);
    pen.setWidth(width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter_.setPen(pen);
    painter_.setBrush(Qt::NoBrush);
    painter_.drawRect(r.adjusted(0, 0, -1, -1));
  }
  void DrawLine(QPoint a, QPoint b, const QColor& c, int width, Qt::PenStyle style) override {
    QPen pen(c, width, style, Qt::FlatCap);
    painter_.setPen(pen);
    painter_.drawLine(a, b);
  }
  void DrawBitmap(const QRect& dst, IBitmap* bmp, const QRect& src, int alpha) override {
    if (bmp == nullptr || dst.isEmpty()) return;
    // Opacity is painter state: touching it for opaque pictures costs a state change each time.
    if (alpha < 255) painter_.setOpacity(alpha / 255.0);
    if (const std::optional<QRgb> c = bmp->UniformColor()) FillUniform(Covered(dst, src, bmp->Size()), *c);
    else if (bmp->KeepsOneRow() || bmp->KeepsOneColumn()) DrawLinePicture(dst, bmp, src);
    else if (src.size() == dst.size()) painter_.drawImage(dst.topLeft(), bmp->Image(), src);
    else painter_.drawImage(dst.topLeft(), scaled_->Get(bmp->Image(), src, dst.size()));
    if (alpha < 255) painter_.setOpacity(1.0);
  }
  void DrawBitmap9Patch(const QRect& dst, IBitmap* bmp, const QRect& src, const QMargins& m,
                        int alpha) override {
    if (bmp == nullptr || dst.isEmpty()) return;
    // Rows and columns: fixed margin, stretched middle, fixed margin; shrunk when dst is small.
    const int sx[4] = {src.left(), src.left() + m.left(), src.right() + 1 - m.right(), src.right() + 1};
    const int sy[4] = {src.top(), src.top() + m.top(), src.bottom() + 1 - m.bottom(), src.bottom() + 1};
    int ml = m.left(), mr = m.right(), mt = m.top(), mb = m.bottom();
    if (ml + mr > dst.width()) { ml = dst.width() / 2; mr = dst.width() - ml; }
    if (mt + mb > dst.height()) { mt = dst.height() / 2; mb = dst.height() - mt; }
    const int dx[4] = {dst.left(), dst.left() + ml, dst.right() + 1 - mr, dst.right() + 1};
    const int dy[4] = {dst.top(), dst.top() + mt, dst.bottom() + 1 - mb, dst.bottom() + 1};
    if (alpha < 255) painter_.setOpacity(alpha / 255.0);
    // Frames stretch flat bands: nearest sampling keeps their edges crisp and avoids Qt's
    // smooth scaler, which is slow for long thin pieces.
    const std::optional<QRgb> uniform = bmp->UniformColor();
    const bool smooth = painter_.testRenderHint(QPainter::SmoothPixmapTransform);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        QRect s(QPoint(sx[col], sy[row]), QPoint(sx[col + 1] - 1, sy[row + 1] - 1));
        QRect d(QPoint(dx[col], dy[row]), QPoint(dx[col + 1] - 1, dy[row + 1] - 1));
        if (s.width() <= 0 || s.height() <= 0 || d.width() <= 0 || d.height() <= 0) continue;
        if (uniform) FillUniform(Covered(d, s, bmp->Size()), *uniform);
        else painter_.drawImage(d, bmp->Image(), KeptPart(bmp, s));
      }
    }
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    if (alpha < 255) painter_.setOpacity(1.0);
  }
  void DrawText(const QRect& r, const QString& text, const QFont& font, const QColor& c,
                UINT dt) override {
    // Every text reaches the screen here: what shows is its display form, laid out to fit.
    const TextLayout laid = LayOutText(r, DisplayText(text), font, dt);
    if (laid.shown.isEmpty()) return;
    painter_.setFont(font);
    painter_.setPen(c);
    painter_.drawText(r, QtAlignment(dt), laid.shown);
  }
  QSize MeasureText(const QString& text, const QFont& font, int wrapWidth) override {
    return SOUI::MeasureText(DisplayText(text), font, wrapWidth);
  }
  void PushClipRect(const QRect& r) override {
    painter_.save();
    painter_.setClipRect(r, Qt::IntersectClip);
    clips_.push_back({clips_.back().box & r.translated(offset_), offset_});
  }
  void PopClip() override {
    if (clips_.size() < 2) return;
    painter_.restore();  // the translation too, as the clip's own
    offset_ = clips_.back().offset;
    clips_.pop_back();
  }
  void Translate(int dx, int dy) override {
    painter_.translate(dx, dy);
    offset_ += QPoint(dx, dy);
  }
  QRect GetClipBox() const override { return clips_.back().box.translated(-offset_); }

 private:
  // A one-colour picture draws as a fill: the painter's opacity applies to it as to a picture.
  void FillUniform(const QRect& r, QRgb premultiplied) {
    if (qAlpha(premultiplied) == 0 || r.isEmpty()) return;
    painter_.fillRect(r, QColor::fromRgba(qUnpremultiply(premultiplied)));
  }
  // A picture kept as one row (or column) draws as that row repeated down (or the column
  // across) the covered part of dst: a tiling fill of the row, scaled first where dst is.
  void DrawLinePicture(const QRect& dst, IBitmap* bmp, const QRect& src) {
    const QRect in = src & QRect(QPoint(), bmp->Size());
    const QRect to = Covered(dst, src, bmp->Size());
    if (in.isEmpty() || to.isEmpty()) return;
    const bool row = bmp->KeepsOneRow();
    QBrush brush;
    QPoint origin = to.topLeft();
    if (in.size() == to.size()) {
      brush = QBrush(bmp->Image());
      origin -= row ? QPoint(in.x(), 0) : QPoint(0, in.y());
    } else {
      brush = QBrush(scaled_->Get(bmp->Image(), KeptPart(bmp, in), row ? QSize(to.width(), 1) : QSize(1, to.height())));
    }
    brush.setTransform(QTransform::fromTranslate(origin.x(), origin.y()));
    painter_.fillRect(to, brush);
  }
  // Where the pixels of `part` of the picture lie in what the bitmap keeps.
  static QRect KeptPart(IBitmap* bmp, const QRect& part) {
    if (bmp->KeepsOneRow()) return QRect(part.x(), 0, part.width(), 1);
    if (bmp->KeepsOneColumn()) return QRect(0, part.y(), 1, part.height());
    return part;
  }
  // The part of dst that the pixels of src lying inside a picture of `size` land on.
  static QRect Covered(const QRect& dst, const QRect& src, QSize size) {
    const QRect in = src & QRect(QPoint(), size);
    if (in == src) return dst;
    if (in.isEmpty()) return {};
    auto x = [&](int sx) { return dst.left() + static_cast<int>(qint64{sx - src.left()} * dst.width() / src.width()); };
    auto y = [&](int sy) { return dst.top() + static_cast<int>(qint64{sy - src.top()} * dst.height() / src.height()); };
    return QRect(QPoint(x(in.left()), y(in.top())), QPoint(x(in.right() + 1) - 1, y(in.bottom() + 1) - 1));
  }

  struct Clip {
    QRect box;      // in the device's pixels
    QPoint offset;  // the translation when it was pushed
  };
  QPainter painter_;
  ScaledImageCache* scaled_;
  std::vector<Clip> clips_;
  QPoint offset_;
};

class RenderFactory final : public TObjRefImpl<IRenderFactory> {
 public:
  ~RenderFactory() override {
    if (decoder_ != nullptr) decoder_->Release();
  }
  void SetImgDecoderFactory(IImgDecoderFactory* decoder) override {
    if (decoder != nullptr) decoder->AddRef();
    if (decoder_ != nullptr) decoder_->Release();
    decoder_ = decoder;
  }
  IImgDecoderFactory* GetImgDecoderFactory() override { return decoder_; }
  bool CreateRenderTarget(QImage* image, IRenderTarget** out) override {
    *out = nullptr;
    if (image == nullptr || image->isNull()) return false;
    *out = new RenderTarget(image, image->rect(), &scaled_);
    return true;
  }
  bool CreateDeviceRenderTarget(QPaintDevice* device, const QRect& bounds, IRenderTarget** out) override {
    *out = nullptr;
    if (device == nullptr || bounds.isEmpty()) return false;
    *out = new RenderTarget(device, bounds, &scaled_);
    return true;
  }
  bool CreateBitmap(const QImage& image, IBitmap** out) override {
    *out = nullptr;
    if (image.isNull()) return false;
    *out = new QImageBitmap(image);
    return true;
  }
  RenderStats GetRenderStats() const override { return scaled_.Stats(); }

 private:
  IImgDecoderFactory* decoder_ = nullptr;
  // Render targets live for one paint; the copies are kept across paints. UI thread only.
  ScaledImageCache scaled_;
};

}  // namespace
}  // namespace SOUI

extern "C" __attribute__((visibility("default"))) BOOL SCreateInstance(SOUI::IObjRef** out) {
  if (out == nullptr) return FALSE;
  *out = new SOUI::RenderFactory();
  return TRUE;
}
