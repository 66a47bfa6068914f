// Render component: render targets over QPainter. All of the toolkit's drawing goes through it.
#include <QPainter>
#include <QPen>

#include <vector>

#include "toolkit/modules/QImageBitmap.h"
#include "toolkit/soui/STextLayout.h"

namespace SOUI {
namespace {

class RenderTarget final : public TObjRefImpl<IRenderTarget> {
 public:
  explicit RenderTarget(QImage* image) : painter_(image) {
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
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
    painter_.drawImage(dst, bmp->Image(), src);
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
    const bool smooth = painter_.testRenderHint(QPainter::SmoothPixmapTransform);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        QRect s(QPoint(sx[col], sy[row]), QPoint(sx[col + 1] - 1, sy[row + 1] - 1));
        QRect d(QPoint(dx[col], dy[row]), QPoint(dx[col + 1] - 1, dy[row + 1] - 1));
        if (s.width() <= 0 || s.height() <= 0 || d.width() <= 0 || d.height() <= 0) continue;
        painter_.drawImage(d, bmp->Image(), s);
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
  }
  void PopClip() override { painter_.restore(); }
  void Translate(int dx, int dy) override { painter_.translate(dx, dy); }

 private:
  QPainter painter_;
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
    *out = new RenderTarget(image);
    return true;
  }
  bool CreateBitmap(const QImage& image, IBitmap** out) override {
    *out = nullptr;
    if (image.isNull()) return false;
    *out = new QImageBitmap(image);
    return true;
  }

 private:
  IImgDecoderFactory* decoder_ = nullptr;
};

}  // namespace
}  // namespace SOUI

extern "C" __attribute__((visibility("default"))) BOOL SCreateInstance(SOUI::IObjRef** out) {
  if (out == nullptr) return FALSE;
  *out = new SOUI::RenderFactory();
  return TRUE;
}
