// The application row as Qt's own list would draw it: a QStyledItemDelegate painting the
// row template's pictures, texts and state page, and its model; the peer of the toolkit's list
// benchmarks.
#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStyledItemDelegate>

#include <map>
#include <string>
#include <vector>

#include "toolkit/soui/SSkin.h"

namespace bench_rows {

// One row's data; `state` is the page of the row's state tab.
struct AppRow {
  std::wstring name, info, size, progressText, icon;
  int state = 0;  // page of the state tab
  // Percent from 0 to 100; paint uses it in states 3 and 4 only.
  int progress = 0;
  bool checked = false;
};

// Sizes are in pixels, so they do not vary with the screen's resolution as point sizes would. The
// cast lets in plain numbers such as 200, lighter than the normal 400.
inline QFont Font(const char* face, int px, int weight = 400) {
  QFont f(SOUI::MapFontFace(QString::fromUtf8(face)));
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// Loads its pictures and fonts once, then paints straight from the rows by index.row() without
// asking the model for data. The rows are borrowed and must outlive the delegate.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(const std::vector<AppRow>* rows, const QString& imgDir, int width) : rows_(rows), width_(width) {
    // Converting here, once, spares each drawImage a format conversion. A file that cannot be read
    // leaves a null image, which draws nothing.
    auto load = [&](const char* name) { return QImage(imgDir + "/" + name + ".png").convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    bg_ = load("ID_PNG_PRO_BG");
    one_ = load("ID_PNG_ONE");
    ft_ = load("ID_PNG_PRO_FT");
    check_ = load("ID_PNG_CHECK8");
    btn_ = load("ID_PNG_BTN4");
    anim_ = load("ID_PNG_ANIM4");
  }
  // The same size for each row, which a view set to uniform item sizes relies on.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {width_, 80}; }
  // Paints from back to front, so the order of the calls decides what covers what.
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
    const AppRow& r = (*rows_)[static_cast<size_t>(index.row())];
    // The same drawing quality as the toolkit's render target.
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);
    p->setRenderHint(QPainter::TextAntialiasing, true);
    const QPoint o = opt.rect.topLeft();
    auto at = [&](int x, int y, int w, int h) { return QRect(o.x() + x, o.y() + y, w, h); };
    p->drawImage(at(40, 8, 600, 68), bg_);
    p->drawImage(at(40, 8, 600, 68), one_);
    // The check picture is a strip of 16-pixel slices: a checked row takes slice 4, from x = 64,
    // and an unchecked one slice 0.
    const int slice = r.checked ? 4 : 0;
    p->drawImage(at(20, 35, 16, 16), check_, QRect(slice * 16, 0, 16, 16));
    p->drawImage(at(40, 8, 600, 68), one_);
    if (r.state == 3 || r.state == 4) {
      p->save();
      // Clipping reveals part of the full-width picture instead of squeezing it: progress 63 shows
      // 600 * 63 / 100 = 378 pixels. The restore below lifts the clip, which would otherwise cut
      // off the texts and buttons that follow.
      p->setClipRect(at(40, 8, 600 * r.progress / 100, 68));
      p->drawImage(at(40, 8, 600, 68), ft_);
      p->restore();
    }
    p->drawImage(at(50, 23, 40, 40), one_);
    p->drawImage(at(50, 23, 40, 40), Icon(r.icon));
    p->drawImage(at(100, 15, 200, 30), one_);
    p->setFont(name_);
    p->setPen(QColor(0, 0, 0));
    p->drawText(at(100, 15, 200, 30), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdWString(r.name));
    p->drawImage(at(100, 35, 300, 40), one_);
    p->setFont(info_);
    p->setPen(QColor(0x99, 0x99, 0x99));
    p->drawText(at(100, 35, 300, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdWString(r.info));
    // The pen is left as it was, so the size is drawn in the same grey as the info text.
    p->setFont(size_);
    p->drawText(at(400, 30, 100, 30), Qt::AlignRight | Qt::AlignVCenter, QString::fromStdWString(r.size));
    // Origin of the state page, 500 pixels into the row; the offsets in the switch count from
    // here.
    const QPoint s(o.x() + 500, o.y());
    // Draws the first 20x10 frame of the button picture. With a text it also changes the painter's
    // font and pen, so a caller that draws afterwards must set its own.
    auto button = [&](int x, int y, const QString& text, QColor color) {
      const QRect br(s.x() + x, s.y() + y, 20, 10);
      p->drawImage(br, btn_, QRect(0, 0, 20, 10));
      if (!text.isEmpty()) {
        p->setFont(state_);
        p->setPen(color);
        p->drawText(br, Qt::AlignCenter, text);
      }
    };
    p->setFont(state_);
    switch (r.state) {
      case 0:
        button(50, 35, QString::fromUtf8("安装"), Qt::white);
        break;
      case 1:
        button(50, 35, QString::fromUtf8("重新安装"), Qt::white);
        break;
      case 2:
        p->setPen(QColor(0x99, 0x99, 0x99));
        p->drawText(QRect(s.x() + 50, s.y() + 38, 60, 20), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("等待安装.."));
        // Draws just the first frame, so the waiting picture stands still.
        p->drawImage(QRect(s.x() + 105, s.y() + 39, 10, 10), anim_, QRect(0, 0, 10, 10));
        break;
      case 3:
      case 4:
        p->setFont(percent_);
        p->setPen(QColor(0x1c, 0xcf, 0x02));
        p->drawText(QRect(s.x() + 30, s.y() + 35, 40, 20), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdWString(r.progressText));
        button(70, 35, {}, Qt::white);
        button(100, 35, {}, Qt::white);
        break;
      // Takes any state outside 0 to 4; the list benchmark's rows reach it with state 5.
      default:
        p->setPen(QColor(0xff, 0x55, 0x55));
        p->drawText(QRect(s.x(), s.y() + 40, 60, 20), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("失败"));
        button(70, 35, {}, Qt::white);
        button(100, 35, {}, Qt::white);
        break;
    }
  }

 private:
  // Loads an icon on first use and keeps it by path, so later paints do not touch the disk. A
  // failed load is kept too, as a null image, and not tried again. The reference stays valid
  // because a map does not move its entries when others are added.
  const QImage& Icon(const std::wstring& path) const {
    auto it = icons_.find(path);
    if (it == icons_.end()) it = icons_.emplace(path, QImage(QString::fromStdWString(path)).convertToFormat(QImage::Format_ARGB32_Premultiplied)).first;
    return it->second;
  }
  const std::vector<AppRow>* rows_;
  int width_;
  QImage bg_, one_, ft_, check_, btn_, anim_;
  // Mutable because the const paint fills it through Icon; it gains one entry per distinct path
  // and is not trimmed.
  mutable std::map<std::wstring, QImage> icons_;
  QFont name_ = Font("黑体", 16), info_ = Font("宋体", 12), size_ = Font("Calibri", 15),
        state_ = Font("黑体", 12, 200), percent_ = Font("黑体", 15, 200);
};

// The rows for Qt's list view: each index hands the delegate its row number.
class RowModel : public QAbstractListModel {
 public:
  explicit RowModel(const std::vector<AppRow>* rows) : rows_(rows) {}
  // A valid parent has no children, which keeps the model a flat list.
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(rows_->size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    return role == Qt::UserRole ? QVariant(index.row()) : QVariant();
  }
  // Makes attached views repaint one row. Change the row's data first, since the delegate reads it
  // when it paints.
  void RowChanged(int row) { emit dataChanged(index(row), index(row)); }

 private:
  const std::vector<AppRow>* rows_;
};

}  // namespace bench_rows
