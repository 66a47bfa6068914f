// Painting: invalidation, the drawing of the invalid region, and grabs for tests and previews.
#include "toolkit/soui/SHostWnd.h"

#include <QPainter>

#include <vector>

#include "toolkit/soui/SHostWidget.h"

namespace SOUI {
namespace {

// Draws nothing: the dry run of a paint, finding which skin pictures the paint will need.
class ProbeTarget final : public TObjRefImpl<IRenderTarget> {
 public:
  explicit ProbeTarget(const QRect& area) { clips_.push_back({area, {}}); }
  void FillRect(const QRect&, const QColor&) override {}
  void DrawRectangle(const QRect&, const QColor&, int) override {}
  void DrawLine(QPoint, QPoint, const QColor&, int, Qt::PenStyle) override {}
  void DrawBitmap(const QRect&, IBitmap*, const QRect&, int) override {}
  void DrawBitmap9Patch(const QRect&, IBitmap*, const QRect&, const QMargins&, int) override {}
  void DrawText(const QRect&, const QString&, const QFont&, const QColor&, UINT) override {}
  QSize MeasureText(const QString&, const QFont&, int) override { return {0, 0}; }
  void PushClipRect(const QRect& r) override { clips_.push_back({clips_.back().box & r.translated(offset_), offset_}); }
  void PopClip() override {
    if (clips_.size() < 2) return;
    offset_ = clips_.back().offset;
    clips_.pop_back();
  }
  void Translate(int dx, int dy) override { offset_ += QPoint(dx, dy); }
  QRect GetClipBox() const override { return clips_.back().box.translated(-offset_); }

 private:
  struct Clip {
    QRect box;
    QPoint offset;
  };
  std::vector<Clip> clips_;
  QPoint offset_;
};

}  // namespace

void SHostWnd::OnRedraw() {
  if (!widget_) return;
  redrawPending_ = true;
  if (!wholeRedrawPending_) {
    wholeRedrawPending_ = true;
    widget_->update();
  }
}

void SHostWnd::OnRedrawRect(const CRect& r) {
  if (!widget_) return;
  redrawPending_ = true;
  // Qt gathers the rectangles into the next paint's region; a whole repaint covers them all.
  if (!wholeRedrawPending_) widget_->update(QRect(r.left, r.top, r.Width(), r.Height()));
}

QImage SHostWnd::Grab() {
  if (!widget_) return {};
  EnsureLayout();
  QImage image(widget_->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  widget_->render(&p, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
  return image;
}

void SHostWnd::RenderTo(QImage* image) { RenderRegion(image, QRegion(image->rect())); }

void SHostWnd::RenderRegion(QImage* image, const QRegion& region) { RenderRegion(image, image->rect(), region); }

void SHostWnd::RenderRegion(QPaintDevice* device, const QRect& bounds, const QRegion& region) {
  redrawPending_ = wholeRedrawPending_ = false;
  // Each rectangle costs a walk of the tree; many small ones are painted as their bounding box.
  constexpr int kMostRects = 8;
  std::vector<QRect> rects;
  if (region.rectCount() > kMostRects) rects.push_back(region.boundingRect() & bounds);
  else
    for (const QRect& r : region) rects.push_back(r & bounds);
  {
    QPainter clear(device);
    clear.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : rects) clear.fillRect(r, translucent_ ? QColor(0, 0, 0, 0) : QColor(255, 255, 255));
  }
  SApplication* app = SApplication::getSingletonPtr();
  if (!app || !app->GetRenderFactory() || !root_) return;
  // Skin pictures are decoded when first drawn. A whole repaint (a first frame, another page)
  // finds the ones it needs by a dry run and decodes them side by side.
  if (rects.size() == 1 && rects.front() == bounds && app->GetSkinPictureStats().waiting > 0) {
    std::vector<SkinPicture::Need> needed;
    ProbeTarget probe(rects.front());
    SkinPicture::CollectInto(&needed);
    root_->Draw(&probe);
    SkinPicture::CollectInto(nullptr);
    SkinPicture::DecodeTogether(needed);
  }
  IRenderTarget* rt = nullptr;
  if (!app->GetRenderFactory()->CreateDeviceRenderTarget(device, bounds, &rt)) return;
  if (paintRecord_) SWindow::s_paintedLog = &paintRecord_->painted;
  for (const QRect& r : rects) {
    if (r.isEmpty()) continue;
    if (paintRecord_) paintRecord_->rects.push_back(r);
    rt->PushClipRect(r);
    root_->Draw(rt);
    rt->PopClip();
  }
  SWindow::s_paintedLog = nullptr;
  rt->Release();
}

}  // namespace SOUI
