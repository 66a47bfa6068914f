/*
 * Paints the program's skin images in code with QPainter instead of loading picture files.
 * MainImages hands out a list of recipes, each holding a resource name, a cell size, a state count
 * and a drawing function; Render then runs that function once per state and lays the cells side by
 * side in one strip. Drawing functions work in cell coordinates from (0, 0) and pick colours from
 * the shared palette by state number. The small helpers leave their pen, brush and font set on the
 * painter, so a step that follows one has to set its own. LoadCaptionFonts has to succeed before
 * rendering if the captions are to come out in the intended typeface, while RenderLogo draws no
 * text and does not depend on it.
 */
#include "resources/artwork/Artwork.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>
#include <cmath>
#include <numbers>

namespace tessaly::artwork {
namespace {

// One light palette for everything; the accent is the blue the layouts already use.
const QColor kPrimary(0x2f, 0x5c, 0xf6);
const QColor kPrimaryHover(0x4f, 0x78, 0xff);
const QColor kPrimaryDown(0x24, 0x48, 0xcc);
// Fill returns this for a disabled cell whatever accent the caller passed, so disabled buttons
// look alike in every colour family.
const QColor kDisabledFill(0xc9, 0xcf, 0xdb);
const QColor kInk(0x2b, 0x33, 0x45);
const QColor kGlyph(0x7a, 0x84, 0x99);
const QColor kGlyphLight(0xc4, 0xca, 0xd6);
const QColor kBorder(0xe3, 0xe7, 0xef);
const QColor kPanel(0xf5, 0xf7, 0xfb);
const QColor kSurface(0xff, 0xff, 0xff);
const QColor kGreen(0x1c, 0xcf, 0x02);
const QColor kDanger(0xf0, 0x4b, 0x4b);
const QColor kUpdate(0x19, 0xb3, 0x5e);

// Must equal the family name the font files register; LoadCaptionFonts checks for exactly this
// string. With another name Qt would quietly substitute some other font.
const QString kSans = QStringLiteral("Noto Sans CJK SC");

// Cell states of a push-style image: normal, hover, pushed, disabled.
enum PushState { kNormal = 0, kHover = 1, kPushed = 2, kDisabled = 3 };

// Sizes are in pixels, not points, so a caption keeps its size whatever resolution the image
// reports. Hinting is off so that letter shapes are not bent to the pixel grid.
QFont CaptionFont(int pixels, QFont::Weight weight = QFont::Medium) {
  QFont font(kSans);
  font.setPixelSize(pixels);
  font.setWeight(weight);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

// Expects a push state from 0 to 3. Eight-cell images have to reduce their state with % 4 first,
// because 4 and above fall through to the normal colour.
QColor Fill(int state, QColor normal, QColor hover, QColor pushed) {
  switch (state) {
    case kHover: return hover;
    case kPushed: return pushed;
    case kDisabled: return kDisabledFill;
    default: return normal;
  }
}

// The colour arrives by value, so the palette constant passed in keeps its own alpha. Alpha runs
// from 0, invisible, to 255, opaque.
QColor WithAlpha(QColor color, int alpha) {
  color.setAlpha(alpha);
  return color;
}

// Without a pen argument only the fill is drawn. Both pen and brush stay on the painter
// afterwards: after a call without a pen, a line drawn next would be invisible until a new pen is
// set.
void RoundRect(QPainter& p, const QRectF& r, qreal radius, const QBrush& fill, const QPen& pen = Qt::NoPen) {
  p.setPen(pen);
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);
}

// Round caps reach half the pen width past each end point, so glyph coordinates have to leave room
// for them. A line from 5.5 to 14.5 at width 1.6 covers 4.7 to 15.3.
QPen Stroke(QColor color, qreal width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

void Caption(QPainter& p, const QRectF& r, const QString& text, QColor color, int pixels,
             QFont::Weight weight = QFont::Medium, Qt::Alignment align = Qt::AlignCenter) {
  p.setFont(CaptionFont(pixels, weight));
  p.setPen(color);
  p.drawText(r, align, text);
}

// A filled button with a soft top highlight; caption optional.
void FilledButton(QPainter& p, QSizeF size, int state, QColor normal, QColor hover, QColor pushed,
                  qreal radius, const QString& caption = {}, QColor captionColor = Qt::white,
                  int captionPixels = 14) {
  // The half-pixel inset keeps the antialiased edge inside the cell, where Render's clip cannot
  // cut it off.
  const QRectF r(0.5, 0.5, size.width() - 1, size.height() - 1);
  const QColor base = Fill(state, normal, hover, pushed);
  QLinearGradient g(0, 0, 0, size.height());
  // lighter(100) returns the colour unchanged, so a pushed button is flat, while the other states
  // start 6 percent brighter at the top and fade to the base colour.
  g.setColorAt(0, base.lighter(state == kPushed ? 100 : 106));
  g.setColorAt(1, base);
  RoundRect(p, r, radius, g);
  if (!caption.isEmpty()) {
    // A pushed caption moves down by one whole pixel, so it seems to sink while its letters keep
    // the same antialiasing. The disabled state overrides captionColor with a pale grey.
    Caption(p, QRectF(0, state == kPushed ? 1 : 0, size.width(), size.height()), caption,
            state == kDisabled ? QColor(0xf4, 0xf6, 0xfa) : captionColor, captionPixels);
  }
}

// Counterpart of Fill for line glyphs: there is no separate pushed colour, it is the hover colour
// darkened by a factor of 1.2. Callers that want something other than grey turning blue pass their
// own pair.
QColor GlyphColor(int state, QColor normal = kGlyph, QColor active = kPrimary) {
  switch (state) {
    case kHover: return active;
    case kPushed: return active.darker(120);
    case kDisabled: return kGlyphLight;
    default: return normal;
  }
}

// Light rounded plate behind a glyph on hover and press.
void HoverPlate(QPainter& p, QSizeF size, int state) {
  // Normal and disabled cells get no plate and stay transparent behind the glyph. Call this before
  // drawing the glyph, since it paints over the whole cell and changes pen and brush.
  if (state == kHover) RoundRect(p, QRectF(QPointF(0, 0), size), 4, QColor(0xee, 0xf1, 0xf7));
  if (state == kPushed) RoundRect(p, QRectF(QPointF(0, 0), size), 4, QColor(0xe2, 0xe7, 0xf0));
}

// `half` is the reach from the centre along each axis, not the length of a stroke: 4.5 around (10,
// 10) gives strokes from 5.5 to 14.5 both ways, plus the round caps.
void CrossGlyph(QPainter& p, QPointF c, qreal half, QPen pen) {
  p.setPen(pen);
  p.drawLine(c + QPointF(-half, -half), c + QPointF(half, half));
  p.drawLine(c + QPointF(half, -half), c + QPointF(-half, half));
}

void ChevronGlyph(QPainter& p, QPointF c, qreal half, bool left, QPen pen) {
  // The sign of dx mirrors the shape. With half = 5.5 and left set, dx is -2.75, so the outer ends
  // lie 2.75 right of the centre and the tip 2.75 left of it.
  const qreal dx = left ? -half / 2 : half / 2;
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPolygonF line;
  line << c + QPointF(-dx, -half) << c + QPointF(dx, 0) << c + QPointF(-dx, half);
  p.drawPolyline(line);
}

// ---- window frame and backgrounds ----

// Soft drop shadow, thicker at the bottom; the centre stays clear so rounded corners show.
void DrawShadow(QPainter& p, QSizeF size, QMarginsF margins, int strength) {
  // The area the shadow surrounds. For a 30 x 30 cell with margins 5, 3, 5, 7 it is 20 x 20 at (5,
  // 3).
  const QRectF inner(margins.left(), margins.top(), size.width() - margins.left() - margins.right(),
                     size.height() - margins.top() - margins.bottom());
  const int layers = 7;
  // Seven translucent layers pile up: near the inner area all of them overlap, at the rim only the
  // largest is left, which gives the soft fall-off. The largest grows 6.3 pixels sideways, about
  // 3.8 up and 7.6 down.
  for (int i = layers; i >= 1; --i) {
    const qreal grow = i * 0.9;
    const QRectF r = inner.adjusted(-grow, -grow * 0.6, grow, grow * 1.2);
    // The division is an integer one: strength 90 gives alpha 12 per layer and 60 gives 8. A
    // strength below 7 would give 0 and no shadow at all. The stacked layers reach about 73 for
    // 90, as each covers only part of what still shows through.
    RoundRect(p, r, 2 + grow, QColor(20, 30, 60, strength / layers));
  }
  // Clear mode erases to full transparency and ignores the brush colour, which removes the layers
  // from the middle. Normal blending has to come back afterwards, or later drawing in this cell
  // would erase too.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.fillRect(inner, Qt::black);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// A rectangle whose chosen corners are rounded, the others square.
QPainterPath CornerPath(const QRectF& r, qreal radius, bool tl, bool tr, bool br, bool bl) {
  // Walks clockwise from the top edge. A rounded corner stops the straight edge `radius` short and
  // bends round with the rectangle's corner as control point; a square one uses an offset of 0, so
  // the two edges simply meet. Where two neighbouring corners are rounded, the radius must not
  // exceed half the side between them, or the path would run backwards.
  QPainterPath path;
  path.moveTo(r.left() + (tl ? radius : 0), r.top());
  path.lineTo(r.right() - (tr ? radius : 0), r.top());
  if (tr) path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
  path.lineTo(r.right(), r.bottom() - (br ? radius : 0));
  if (br) path.quadTo(r.bottomRight(), QPointF(r.right() - radius, r.bottom()));
  path.lineTo(r.left() + (bl ? radius : 0), r.bottom());
  if (bl) path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - radius));
  path.lineTo(r.left(), r.top() + (tl ? radius : 0));
  if (tl) path.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
  path.closeSubpath();
  return path;
}

// Everything scales with the width of the box, so the same code serves the 26 pixel mark in the
// caption bar and the sizes RenderLogo is asked for. The box is expected to be square, because
// heights are derived from the width as well.
void DrawLogoMark(QPainter& p, const QRectF& box) {
  const qreal s = box.width();
  QLinearGradient g(box.topLeft(), box.bottomRight());
  g.setColorAt(0, QColor(0x5b, 0x8c, 0xff));
  g.setColorAt(1, QColor(0x24, 0x4c, 0xe8));
  RoundRect(p, box, s * 0.24, g);
  // A parcel dropping into a tray: the catalog installs for you.
  const qreal w = std::max(1.6, s * 0.1);
  // The stroke is a tenth of the box but never thinner than 1.6 pixels, so small icons stay
  // legible: a box of 26 gets 2.6, while one of 15 would get 1.5 and is raised to 1.6.
  QPen pen = Stroke(Qt::white, w);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QPointF top(box.center().x(), box.top() + s * 0.2);
  const QPointF tip(box.center().x(), box.top() + s * 0.58);
  p.drawLine(top, tip);
  QPolygonF head;
  // The arrow ends at 0.58 of the size and the tray's sides begin at 0.6, so the two shapes stay
  // apart vertically except for their stroke width.
  head << tip + QPointF(-s * 0.17, -s * 0.16) << tip << tip + QPointF(s * 0.17, -s * 0.16);
  p.drawPolyline(head);
  QPolygonF tray;
  tray << QPointF(box.left() + s * 0.22, box.top() + s * 0.6) << QPointF(box.left() + s * 0.22, box.top() + s * 0.78)
       << QPointF(box.right() - s * 0.22, box.top() + s * 0.78) << QPointF(box.right() - s * 0.22, box.top() + s * 0.6);
  p.drawPolyline(tray);
}

void DrawTopLeft(QPainter& p) {
  p.fillRect(QRectF(0, 0, 148, 48), kSurface);
  // The line sits on row 47, the same row as in DrawTopRight, so the two images form one unbroken
  // rule when placed side by side. Change both together.
  p.fillRect(QRectF(0, 47, 148, 1), kBorder);
  // The mark is centred in the 48 pixel height: (48 - 26) / 2 = 11. It ends at x = 42, and the
  // caption starts 8 pixels further on.
  DrawLogoMark(p, QRectF(16, 11, 26, 26));
  Caption(p, QRectF(50, 0, 96, 48), QStringLiteral("Tessaly"), kInk, 17, QFont::Bold,
          Qt::AlignLeft | Qt::AlignVCenter);
}

// The caption bar's window spans the whole right side; the pages cover all but its top 48 rows.
void DrawTopRight(QPainter& p) {
  // The height is the 48 rows of the caption bar plus the 502 rows of a page.
  p.fillRect(QRectF(0, 0, 672, 550), kSurface);
  p.fillRect(QRectF(0, 47, 672, 1), kBorder);
}

void DrawColumn(QPainter& p) {
  p.fillRect(QRectF(0, 0, 150, 502), kPanel);
  // The page area overlaps the last two columns, so the divider sits just inside them.
  p.fillRect(QRectF(147, 0, 1, 502), kBorder);
}

// Also the bottom layer of the network-error and no-result pages, which therefore share its 672 x
// 502 size.
void DrawPageBack(QPainter& p) { p.fillRect(QRectF(0, 0, 672, 502), kSurface); }

void DrawNetworkError(QPainter& p) {
  DrawPageBack(p);
  const QPointF earth(326, 236);
  // The gradient reaches alpha 0 exactly at radius 120, the radius of the ellipse filled with it,
  // so the glow has no visible rim.
  QRadialGradient glow(earth, 120);
  glow.setColorAt(0, QColor(0x2f, 0x5c, 0xf6, 28));
  glow.setColorAt(1, QColor(0x2f, 0x5c, 0xf6, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(earth, 120, 120);
  QLinearGradient sea(earth - QPointF(60, 60), earth + QPointF(60, 60));
  sea.setColorAt(0, QColor(0x9d, 0xc0, 0xff));
  sea.setColorAt(1, QColor(0x5b, 0x86, 0xf0));
  p.setBrush(sea);
  p.drawEllipse(earth, 62, 62);
  // Continents as soft blobs, clipped to the globe.
  QPainterPath globe;
  globe.addEllipse(earth, 62, 62);
  // setClipPath replaces the cell clip that Render installed. The save and restore pair brings
  // that clip back; without it the satellite and its arcs, which lie outside the globe, would
  // vanish. The blobs have no outline because the pen is still off from the glow.
  p.save();
  p.setClipPath(globe);
  p.setBrush(QColor(0xc8, 0xee, 0xd0));
  p.drawEllipse(QPointF(300, 210), 30, 20);
  p.drawEllipse(QPointF(350, 262), 26, 16);
  p.drawEllipse(QPointF(282, 270), 14, 10);
  p.restore();
  // Satellite up and to the right, its signal arcs broken off.
  const QPointF sat(448, 140);
  p.save();
  // Moving first and turning second makes the satellite turn about its own centre, so its parts
  // can be given around (0, 0). Qt turns clockwise for positive angles, so -30 tilts it the other
  // way.
  p.translate(sat);
  p.rotate(-30);
  RoundRect(p, QRectF(-9, -7, 18, 14), 3, QColor(0x8a, 0x94, 0xa8));
  RoundRect(p, QRectF(-36, -6, 22, 12), 2, QColor(0x7f, 0xa6, 0xff));
  RoundRect(p, QRectF(14, -6, 22, 12), 2, QColor(0x7f, 0xa6, 0xff));
  p.restore();
  p.setBrush(Qt::NoBrush);
  // Three arcs of radius 22, 36 and 50, fading from alpha 200 to 150 and 100.
  for (int i = 0; i < 3; ++i) {
    p.setPen(Stroke(QColor(0x9a, 0xa3, 0xb5, 200 - i * 50), 3));
    const qreal r = 22 + i * 14;
    // The rectangle keeps the centre at (418, 158) for every radius, so the arcs are concentric.
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: these
    // run from 160 to 220 degrees and open to the left, towards the globe.
    p.drawArc(QRectF(sat.x() - r - 30, sat.y() + 18 - r, 2 * r, 2 * r), 160 * 16, 60 * 16);
  }
  CrossGlyph(p, QPointF(396, 190), 8, Stroke(kDanger, 3.5));
}

void DrawNoResult(QPainter& p) {
  DrawPageBack(p);
  const QPointF c(327, 215);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xf1, 0xf4, 0xfa));
  // The ground shadow is drawn first, so the box covers its upper part and seems to stand on it.
  p.drawEllipse(QPointF(c.x(), c.y() + 74), 110, 14);
  // An empty, open box.
  QPolygonF box;
  box << QPointF(c.x() - 70, c.y() - 10) << QPointF(c.x() + 70, c.y() - 10) << QPointF(c.x() + 70, c.y() + 70)
      << QPointF(c.x() - 70, c.y() + 70);
  p.setBrush(QColor(0xe4, 0xea, 0xf6));
  p.drawPolygon(box);
  QPolygonF lidLeft, lidRight;
  // Each flap hinges on the box's top edge and leans outwards. The two meet at the centre of that
  // edge but are 52 pixels apart at the top, which makes the box look open.
  lidLeft << QPointF(c.x() - 70, c.y() - 10) << QPointF(c.x() - 96, c.y() - 34) << QPointF(c.x() - 26, c.y() - 34)
          << QPointF(c.x(), c.y() - 10);
  lidRight << QPointF(c.x() + 70, c.y() - 10) << QPointF(c.x() + 96, c.y() - 34) << QPointF(c.x() + 26, c.y() - 34)
           << QPointF(c.x(), c.y() - 10);
  p.setBrush(QColor(0xd3, 0xdc, 0xee));
  p.drawPolygon(lidLeft);
  p.drawPolygon(lidRight);
  // Magnifier searching in front of it.
  const QPointF lens(c.x() + 38, c.y() + 18);
  // The lens is filled with translucent white, so the box stays faintly visible through the glass.
  p.setBrush(QColor(255, 255, 255, 200));
  p.setPen(Stroke(kPrimary, 7));
  p.drawEllipse(lens, 30, 30);
  p.setPen(Stroke(kPrimary, 11));
  // The handle starts about 31 pixels from the lens centre, within the ring's 7 pixel stroke (26.5
  // to 33.5), so no gap shows between them.
  p.drawLine(lens + QPointF(22, 22), lens + QPointF(44, 44));
  p.setPen(Stroke(QColor(0x9d, 0xb4, 0xf5), 4));
  // A short highlight inside the ring, from 100 to 170 degrees, which is the upper left.
  p.drawArc(QRectF(lens.x() - 19, lens.y() - 19, 38, 38), 100 * 16, 70 * 16);
}

void DrawScreenshotBack(QPainter& p) {
  RoundRect(p, QRectF(0, 0, 292, 168), 6, QColor(0xf0, 0xf3, 0xf8));
  // Picture placeholder: sun and hills.
  const QPointF c(146, 84);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xd5, 0xdc, 0xe8));
  p.drawEllipse(c + QPointF(14, -16), 7, 7);
  QPolygonF hills;
  // The polygon closes along its base, so only the outline of the two peaks has to be listed.
  hills << c + QPointF(-30, 22) << c + QPointF(-10, -6) << c + QPointF(4, 10) << c + QPointF(14, 0)
        << c + QPointF(30, 22);
  p.drawPolygon(hills);
}

void DrawScreenshotFrame(QPainter& p) {
  const QRectF outer(0, 0, 300, 180);
  // Subtracting a rounded hole from the full rectangle leaves white corner pieces and a one pixel
  // edge. Laid over a screenshot, these hide its square corners, while the middle stays
  // transparent and lets the picture show.
  QPainterPath corners;
  corners.addRect(outer);
  QPainterPath hole;
  hole.addRoundedRect(outer.adjusted(1, 1, -1, -1), 6, 6);
  p.setPen(Qt::NoPen);
  p.setBrush(kSurface);
  p.drawPath(corners.subtracted(hole));
  RoundRect(p, outer.adjusted(0.5, 0.5, -0.5, -0.5), 6, Qt::NoBrush, QPen(kBorder, 1));
}

void DrawSettingsBack(QPainter& p) {
  const QRectF r(0, 0, 548, 430);
  // A one pixel pen is centred on the path, so shifting the rectangle by half a pixel makes the
  // stroke cover exactly one row or column. On whole coordinates it would smear over two at half
  // strength.
  RoundRect(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 6, kSurface, QPen(kBorder, 1));
  p.fillRect(QRectF(30, 66, 488, 1), kBorder);
  // Accent bars beside the two section headings.
  RoundRect(p, QRectF(40, 92, 3, 16), 1.5, kPrimary);
  RoundRect(p, QRectF(40, 242, 3, 16), 1.5, kPrimary);
  p.fillRect(QRectF(50, 228, 468, 1), QColor(0xee, 0xf0, 0xf5));
}

void DrawSurveyBack(QPainter& p) {
  const QRectF r(0, 0, 380, 250);
  RoundRect(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 6, kSurface, QPen(kBorder, 1));
  // The tint ends in transparent white at y = 120, so it runs into the white panel without an
  // edge.
  QLinearGradient band(0, 0, 0, 120);
  band.setColorAt(0, QColor(0xee, 0xf3, 0xff));
  band.setColorAt(1, QColor(0xff, 0xff, 0xff, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(band);
  // Inset by one pixel so the tint, which is painted after the panel, does not cover its border.
  // Only the top corners are rounded, to follow the panel's own.
  p.drawPath(CornerPath(QRectF(1, 1, 378, 120), 6, true, true, false, false));
  const QPointF c(190, 74);
  p.setBrush(kPrimary);
  p.drawEllipse(c, 24, 24);
  p.setPen(Stroke(Qt::white, 4));
  QPolygonF tick;
  tick << c + QPointF(-11, 1) << c + QPointF(-3, 9) << c + QPointF(12, -8);
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(tick);
  Caption(p, QRectF(0, 112, 380, 36), QStringLiteral("您需要的软件安装成功了吗？"), kInk, 18, QFont::Medium);
}

// The title tag is 28 pixels high with a radius of 14, so its ends are full half circles.
void DrawMessageBoxBack(QPainter& p) {
  const QRectF r(0, 0, 309, 181);
  RoundRect(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 6, kSurface, QPen(kBorder, 1));
  // The caption is drawn in white on this tag.
  RoundRect(p, QRectF(27, 20, 52, 28), 14, kPrimary);
  p.fillRect(QRectF(20, 108, 269, 1), QColor(0xee, 0xf0, 0xf5));
}

// ---- rows ----

void DrawRowBack(QPainter& p) {
  // With its one pixel border centred on the half-pixel path, this fills the 600 x 68 cell
  // exactly. DrawRowHover and DrawRowProgress use the same row size and have to change with it.
  RoundRect(p, QRectF(0.5, 0.5, 599, 67), 6, kSurface, QPen(kBorder, 1));
}

void DrawRowHover(QPainter& p) {
  // The fill has an alpha of only 14, so whatever lies below the highlight stays readable.
  RoundRect(p, QRectF(0.5, 0.5, 599, 67), 6, QColor(0x2f, 0x5c, 0xf6, 14), QPen(WithAlpha(kPrimary, 110), 1));
}

void DrawRowProgress(QPainter& p) {
  RoundRect(p, QRectF(0, 0, 600, 68), 6, QColor(0x1c, 0xcf, 0x02, 26));
  p.setPen(Qt::NoPen);
  p.setBrush(kGreen);
  // The solid strip takes the last 3 of the 68 rows. Only its lower corners are rounded, since its
  // upper edge lies inside the row.
  p.drawPath(CornerPath(QRectF(0, 65, 600, 3), 1.5, false, false, true, true));
}

void DrawDot(QPainter& p, QColor color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(0, 0, 4, 4));
}

// ---- caption bar buttons (20 x 20, search 16 x 16) ----

void DrawSysClose(QPainter& p, int state) {
  // Closing gets a red plate of its own instead of the grey HoverPlate. The early return matters:
  // falling through would draw the state-coloured cross over the white one.
  if (state == kHover || state == kPushed) {
    RoundRect(p, QRectF(0, 0, 20, 20), 4, state == kHover ? kDanger : kDanger.darker(115));
    CrossGlyph(p, QPointF(10, 10), 4.5, Stroke(Qt::white, 1.6));
    return;
  }
  CrossGlyph(p, QPointF(10, 10), 4.5, Stroke(GlyphColor(state), 1.6));
}

void DrawSysMin(QPainter& p, int state) {
  HoverPlate(p, QSizeF(20, 20), state);
  // Passing kInk as the active colour makes this glyph darken on hover instead of turning blue as
  // it would by default.
  p.setPen(Stroke(GlyphColor(state, kGlyph, kInk), 1.6));
  p.drawLine(QPointF(5.5, 10.5), QPointF(14.5, 10.5));
}

void DrawSysMore(QPainter& p, int state) {
  HoverPlate(p, QSizeF(20, 20), state);
  p.setPen(Stroke(GlyphColor(state, kGlyph, kInk), 1.6));
  for (qreal y : {6.0, 10.0, 14.0}) p.drawLine(QPointF(5.5, y), QPointF(14.5, y));
}

void DrawSearchButton(QPainter& p, int state) {
  const QColor c = GlyphColor(state);
  p.setPen(Stroke(c, 1.8));
  p.setBrush(Qt::NoBrush);
  // The handle below begins at (10.6, 10.6), right at the rim: a radius of 4.8 reaches 10.4 on the
  // diagonal. Its round cap ends at 15.1, still inside the 16 pixel cell.
  p.drawEllipse(QPointF(7, 7), 4.8, 4.8);
  p.setPen(Stroke(c, 2.2));
  p.drawLine(QPointF(10.6, 10.6), QPointF(14, 14));
}

// ---- row action buttons (20 x 20) ----

void RowButtonRing(QPainter& p, int state, QColor accent) {
  // The accent colours the ring only on hover and press; otherwise the ring is a neutral grey. The
  // fill follows the same idea, with alpha 18 on hover and 40 on press.
  const QColor ring = state == kNormal ? QColor(0xd3, 0xd9, 0xe4) : state == kDisabled ? QColor(0xe6, 0xe9, 0xef) : accent;
  const QBrush fill = state == kPushed ? QBrush(WithAlpha(accent, 40)) : state == kHover ? QBrush(WithAlpha(accent, 18)) : QBrush(kSurface);
  p.setPen(QPen(ring, 1.2));
  p.setBrush(fill);
  p.drawEllipse(QRectF(1, 1, 18, 18));
}

void DrawRowRun(QPainter& p, int state) {
  // Ring and triangle both take darker shades of the green, which is the plain colour of the
  // progress strip. The glyph is green even at rest, while its ring is grey until the pointer is
  // over it.
  RowButtonRing(p, state, kGreen.darker(110));
  p.setPen(Qt::NoPen);
  p.setBrush(GlyphColor(state, kGreen.darker(110), kGreen.darker(120)));
  QPolygonF play;
  play << QPointF(8, 6) << QPointF(14.5, 10) << QPointF(8, 14);
  p.drawPolygon(play);
}

void DrawRowPause(QPainter& p, int state) {
  RowButtonRing(p, state, kPrimary);
  p.setPen(Qt::NoPen);
  // The active colour is already the darker blue, and GlyphColor darkens it once more for the
  // pushed cell, so rest, hover and press give three distinct shades.
  p.setBrush(GlyphColor(state, kPrimary, kPrimaryDown));
  p.drawRoundedRect(QRectF(7, 6, 2.2, 8), 1, 1);
  p.drawRoundedRect(QRectF(10.8, 6, 2.2, 8), 1, 1);
}

void DrawRowClose(QPainter& p, int state) {
  RowButtonRing(p, state, kDanger);
  CrossGlyph(p, QPointF(10, 10), 3.2, Stroke(GlyphColor(state, kGlyph, kDanger), 1.5));
}

void DrawRowRetry(QPainter& p, int state) {
  RowButtonRing(p, state, kPrimary);
  const QColor c = GlyphColor(state, kPrimary, kPrimaryDown);
  p.setPen(Stroke(c, 1.5));
  p.setBrush(Qt::NoBrush);
  // Starts at 60 degrees and sweeps 280 counter-clockwise to 340, leaving an 80 degree gap on the
  // right. The arrowhead below sits at the 60 degree end, near (12.2, 6.1).
  p.drawArc(QRectF(5.5, 5.5, 9, 9), 60 * 16, 280 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  QPolygonF head;
  head << QPointF(12.2, 3.6) << QPointF(15.6, 6.4) << QPointF(11.4, 7.8);
  p.drawPolygon(head);
}

void DrawBack(QPainter& p, int state) {
  HoverPlate(p, QSizeF(20, 20), state);
  const QColor c = GlyphColor(state, kGlyph, kInk);
  p.setPen(Stroke(c, 1.7));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(5, 10), QPointF(15, 10));
  QPolygonF head;
  head << QPointF(9.5, 5.5) << QPointF(5, 10) << QPointF(9.5, 14.5);
  p.drawPolyline(head);
}

// ---- check box, radio, edit frames ----

// 8 cells: unchecked normal, hover, pushed, disabled, then the same checked.
void DrawCheckBox(QPainter& p, int state) {
  // The first four cells are unchecked and the last four checked, each group in PushState order:
  // state 6 is checked and pushed. DrawRadioBox and DrawCategoryEntry split their state in the
  // same way.
  const bool checked = state >= 4;
  const int push = state % 4;
  const QRectF r(1.5, 1.5, 13, 13);
  if (checked) {
    RoundRect(p, r, 3, Fill(push, kPrimary, kPrimaryHover, kPrimaryDown));
    p.setPen(Stroke(Qt::white, 1.8));
    p.setBrush(Qt::NoBrush);
    QPolygonF tick;
    tick << QPointF(4.6, 8.2) << QPointF(7, 10.6) << QPointF(11.6, 5.6);
    p.drawPolyline(tick);
    return;
  }
  // Hover and press share the blue border and differ only in the fill, which turns light blue
  // while pushed.
  const QColor border = push == kNormal ? QColor(0xb9, 0xc1, 0xd0) : push == kDisabled ? QColor(0xdb, 0xdf, 0xe7) : kPrimary;
  const QColor fill = push == kPushed ? QColor(0xe6, 0xed, 0xff) : push == kDisabled ? QColor(0xf1, 0xf3, 0xf6) : kSurface;
  RoundRect(p, r, 3, fill, QPen(border, 1));
}

void DrawRadioBox(QPainter& p, int state) {
  const bool checked = state >= 4;
  const int push = state % 4;
  // A little smaller than the cell, so a label placed right beside it keeps a gap.
  const QRectF r(1.5, 2.5, 11, 11);
  if (checked) {
    const QColor c = Fill(push, kPrimary, kPrimaryHover, kPrimaryDown);
    p.setPen(QPen(c, 1.2));
    p.setBrush(kSurface);
    p.drawEllipse(r);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The dot takes its centre from the ring, here (7, 8), so it follows if the ring's rectangle
    // is moved.
    p.drawEllipse(r.center(), 3, 3);
    return;
  }
  const QColor border = push == kNormal ? QColor(0xb9, 0xc1, 0xd0) : push == kDisabled ? QColor(0xdb, 0xdf, 0xe7) : kPrimary;
  const QColor fill = push == kPushed ? QColor(0xe6, 0xed, 0xff) : push == kDisabled ? QColor(0xf1, 0xf3, 0xf6) : kSurface;
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  p.drawEllipse(r);
}

// 2 cells: normal, hover.
void DrawSearchEdit(QPainter& p, int state) {
  // The radius of 11.5 used below is half of this height of 23, which makes the frame a pill. A
  // change of height needs a new radius.
  const QRectF r(0.5, 0.5, 357, 23);
  if (state == 0) {
    RoundRect(p, r, 11.5, QColor(0xf2, 0xf4, 0xf8), QPen(QColor(0xe1, 0xe5, 0xec), 1));
  } else {
    RoundRect(p, r, 11.5, kSurface, QPen(WithAlpha(kPrimary, 200), 1));
  }
}

void DrawFolderEdit(QPainter& p, int state) {
  const QRectF r(0.5, 0.5, 227, 27);
  RoundRect(p, r, 4, state == 0 ? QColor(0xfa, 0xfb, 0xfd) : kSurface,
            QPen(state == 0 ? QColor(0xd5, 0xda, 0xe3) : WithAlpha(kPrimary, 200), 1));
}

// ---- busy animation: 8 frames of a ring of dots ----

void DrawBusy(QPainter& p, int frame) {
  // The cell is 10 x 10. Dots sit 3.6 from its centre and the largest has a radius of 1.35, so the
  // ring reaches 4.95 and just fits.
  const QPointF c(5, 5);
  for (int i = 0; i < 8; ++i) {
    // Dot 0 is at the top because of the -90. As y grows downwards, larger angles run clockwise,
    // and so does the animation.
    const double a = (i * 45.0 - 90.0) * std::numbers::pi / 180.0;
    // How many frames ago the head was at dot i. Adding 8 keeps the left side of % from going
    // negative: frame 2 and dot 7 give (2 - 7 + 8) % 8 = 3.
    const int age = (frame - i + 8) % 8;  // 0: the head of the ring
    const qreal radius = age == 0 ? 1.35 : age < 3 ? 1.15 : 0.95;
    p.setPen(Qt::NoPen);
    // Opacity drops by 40 per step: 255, 215, 175, 135, 95, 55. The last two dots would get 15 and
    // -25 and are held at 50, so the whole ring stays visible.
    p.setBrush(WithAlpha(kPrimary, std::max(50, 255 - age * 40)));
    p.drawEllipse(c + QPointF(3.6 * std::cos(a), 3.6 * std::sin(a)), radius, radius);
  }
}

// Two arrows chasing round a circle: fetch the newer version.
void UpdateGlyph(QPainter& p, QPointF c, QColor color) {
  p.setPen(Stroke(color, 1.6));
  p.setBrush(Qt::NoBrush);
  const QRectF ring(c.x() - 5, c.y() - 5, 10, 10);
  // Two arcs of 140 degrees leave gaps of 40 degrees at the left and right, and the arrowheads sit
  // at one end of each arc.
  p.drawArc(ring, 20 * 16, 140 * 16);
  p.drawArc(ring, 200 * 16, 140 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  QPolygonF top, bottom;
  top << c + QPointF(-6.8, -3.2) << c + QPointF(-3.2, -3.2) << c + QPointF(-5.6, -0.2);
  // The same triangle with both signs flipped, so the glyph looks identical after half a turn.
  // Edit the two together.
  bottom << c + QPointF(6.8, 3.2) << c + QPointF(3.2, 3.2) << c + QPointF(5.6, 0.2);
  p.drawPolygon(top);
  p.drawPolygon(bottom);
}

// ---- the installed-software entry below the category column: 4 cells (normal, hover, pushed,
// disabled), a line above it parting it from the categories ----

void DrawMySoftwareEntry(QPainter& p, int state) {
  p.fillRect(QRectF(6, 0, 120, 1), kBorder);
  // The plate starts at row 2 to stay clear of the dividing line on row 0. Glyph and caption are
  // therefore both centred on y = 19, one pixel lower than in DrawCategoryEntry, but at the same x
  // positions.
  const QRectF r(0, 2, 132, 34);
  if (state == kHover) RoundRect(p, r, 6, QColor(0xe8, 0xee, 0xfe));
  if (state == kPushed) RoundRect(p, r, 6, QColor(0xdb, 0xe4, 0xfd));
  const QColor glyph = state == kDisabled ? kGlyphLight : state == kNormal ? kGlyph : kPrimary;
  const QColor text = state == kDisabled ? kGlyphLight : state == kNormal ? QColor(0x3a, 0x42, 0x55) : kPrimaryDown;
  // A box with a tick: what is installed here.
  p.save();
  p.translate(12, 11);
  p.setPen(Stroke(glyph, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.8, 1.8);
  p.drawLine(QPointF(1.5, 5.5), QPointF(14.5, 5.5));
  QPolygonF tick;
  tick << QPointF(5.3, 9.2) << QPointF(7.3, 11.2) << QPointF(10.8, 7.6);
  p.drawPolyline(tick);
  p.restore();
  Caption(p, QRectF(36, 2, 96, 34), QStringLiteral("我的软件"), text, 13, QFont::Medium,
          Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- category column ----

struct Category {
  int skin;       // number in _skin.op.checkbox.tb_N
  int index;      // category index, -1 for the unused entry
  const char16_t* name;
};

// Skin numbers skip 12 from category 11 on; entry 12 exists but no category uses it.
constexpr std::array<Category, 18> kCategories{{
    {1, 0, u"推荐安装"},        {2, 1, u"影音娱乐"},     {3, 2, u"驱动下载"},
    {4, 3, u"下载工具类"},      {5, 4, u"病毒防护类"},   {6, 5, u"银行网银类"},
    {7, 6, u"浏览器"},          {8, 7, u"即时通讯类"},   {9, 8, u"办公类"},
    {10, 9, u"影音图像编辑类"}, {11, 10, u"语言翻译类"}, {12, -1, u""},
    {13, 11, u"输入法"},        {14, 12, u"系统美化类"}, {15, 13, u"解压软件"},
    {16, 14, u"插件"},          {17, 15, u"股票理财类"}, {18, 16, u"游戏相关"},
}};

// A 16 x 16 line glyph per category, drawn at the painter's origin.
void CategoryGlyph(QPainter& p, int index, QColor c) {
  // The caller moves the painter to the glyph's corner and wraps the call in save and restore,
  // since several cases change pen and brush. Cases that need a filled shape set a brush
  // themselves; the others rely on the outline-only setup made here.
  const QPen pen = Stroke(c, 1.5);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (index) {
    case 0: {  // recommended: star
      QPolygonF star;
      // Ten points 36 degrees apart, alternating between the outer radius 7.2 and the inner 3.1,
      // give five spikes, the first pointing straight up. The centre lies at 8.6 rather than 8
      // because a star reaches less far down than up: it covers about 1.4 to 14.4.
      for (int i = 0; i < 10; ++i) {
        const double a = (i * 36.0 - 90.0) * std::numbers::pi / 180.0;
        const double r = i % 2 == 0 ? 7.2 : 3.1;
        star << QPointF(8 + r * std::cos(a), 8.6 + r * std::sin(a));
      }
      p.setPen(Stroke(c, 1.2));
      p.setBrush(c);
      p.drawPolygon(star);
      break;
    }
    case 1: {  // entertainment: play in a circle
      p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      QPolygonF play;
      play << QPointF(6.5, 5) << QPointF(11.5, 8) << QPointF(6.5, 11);
      p.drawPolygon(play);
      break;
    }
    case 2:  // drivers: chip
      p.drawRoundedRect(QRectF(4, 4, 8, 8), 1.5, 1.5);
      // Each value places one pin on all four sides, so two passes draw eight.
      for (qreal t : {6.0, 10.0}) {
        p.drawLine(QPointF(t, 1), QPointF(t, 3.5));
        p.drawLine(QPointF(t, 12.5), QPointF(t, 15));
        p.drawLine(QPointF(1, t), QPointF(3.5, t));
        p.drawLine(QPointF(12.5, t), QPointF(15, t));
      }
      break;
    case 3: {  // download tools: arrow into a tray
      p.drawLine(QPointF(8, 1.5), QPointF(8, 10));
      QPolygonF head;
      head << QPointF(4.5, 6.5) << QPointF(8, 10) << QPointF(11.5, 6.5);
      p.drawPolyline(head);
      QPolygonF tray;
      tray << QPointF(2, 10.5) << QPointF(2, 14) << QPointF(14, 14) << QPointF(14, 10.5);
      p.drawPolyline(tray);
      break;
    }
    case 4: {  // antivirus: shield with a tick
      QPainterPath shield;
      shield.moveTo(8, 1.5);
      shield.lineTo(14, 3.8);
      // The two curves mirror each other about x = 8 and meet in the point at the bottom; a change
      // to one side needs the mirrored change on the other.
      shield.cubicTo(14, 10, 11, 13, 8, 14.8);
      shield.cubicTo(5, 13, 2, 10, 2, 3.8);
      shield.closeSubpath();
      p.drawPath(shield);
      QPolygonF tick;
      tick << QPointF(5.3, 8) << QPointF(7.3, 10) << QPointF(10.8, 6.2);
      p.drawPolyline(tick);
      break;
    }
    case 5:  // banking: card
      p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.8, 1.8);
      p.drawLine(QPointF(1.5, 6.5), QPointF(14.5, 6.5));
      p.drawLine(QPointF(4, 10), QPointF(7, 10));
      break;
    case 6:  // browsers: globe
      p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      // A narrower ellipse of the same height reads as a meridian, which turns the circle into a
      // globe.
      p.drawEllipse(QRectF(5, 1.5, 6, 13));
      p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
      break;
    case 7: {  // messaging: speech bubble
      QPainterPath bubble;
      bubble.addRoundedRect(QRectF(1.5, 2, 13, 9.5), 3, 3);
      p.drawPath(bubble);
      QPolygonF tail;
      // Both ends of the tail lie on y = 11.5, the lower edge of the bubble, so the tail joins it
      // without a third side.
      tail << QPointF(4.5, 11.5) << QPointF(4, 14.8) << QPointF(8, 11.5);
      p.drawPolyline(tail);
      break;
    }
    case 8: {  // office: document
      QPolygonF doc;
      doc << QPointF(3, 1.5) << QPointF(10, 1.5) << QPointF(13, 4.5) << QPointF(13, 14.5) << QPointF(3, 14.5);
      p.drawPolygon(doc);
      p.drawLine(QPointF(5.5, 8), QPointF(10.5, 8));
      p.drawLine(QPointF(5.5, 11), QPointF(10.5, 11));
      break;
    }
    case 9: {  // media editing: picture with a pen stroke
      p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.8, 1.8);
      QPolygonF hill;
      hill << QPointF(3, 12) << QPointF(6.5, 7.5) << QPointF(9, 10) << QPointF(10.5, 8.5) << QPointF(13, 12);
      p.drawPolyline(hill);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QPointF(11, 5.5), 1.3, 1.3);
      break;
    }
    case 10:  // translation: A and a second page
      p.drawRoundedRect(QRectF(1.5, 1.5, 9, 9), 1.5, 1.5);
      p.drawRoundedRect(QRectF(6.5, 6.5, 8, 8), 1.5, 1.5);
      p.drawLine(QPointF(3.8, 8.2), QPointF(6, 3.6));
      p.drawLine(QPointF(6, 3.6), QPointF(8.2, 8.2));
      break;
    case 11:  // input methods: keyboard
      p.drawRoundedRect(QRectF(1, 3.5, 14, 9), 1.8, 1.8);
      // A point takes the shape of the pen's cap, so with the round-capped pen set above each one
      // becomes a dot 1.5 pixels wide.
      for (qreal x : {4.0, 7.0, 10.0, 12.5}) p.drawPoint(QPointF(x, 6.5));
      p.drawLine(QPointF(5, 9.8), QPointF(11, 9.8));
      break;
    case 12: {  // themes: palette
      QPainterPath pal;
      // The curves go once round clockwise and end where they began. The second and third form the
      // notch at the lower right.
      pal.moveTo(8, 1.5);
      pal.cubicTo(12.5, 1.5, 14.8, 4.8, 14.5, 8);
      pal.cubicTo(14.2, 10.5, 11, 9.5, 10.5, 11.5);
      pal.cubicTo(10, 13.5, 11, 14.5, 8, 14.5);
      pal.cubicTo(4, 14.5, 1.5, 11.5, 1.5, 8);
      pal.cubicTo(1.5, 4.5, 4.5, 1.5, 8, 1.5);
      p.drawPath(pal);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QPointF(5, 6.5), 1.2, 1.2);
      p.drawEllipse(QPointF(8.5, 4.8), 1.2, 1.2);
      p.drawEllipse(QPointF(5.5, 10.5), 1.2, 1.2);
      break;
    }
    case 13:  // archivers: box with a zip
      p.drawRoundedRect(QRectF(2, 1.5, 12, 13), 1.8, 1.8);
      for (qreal y : {4.0, 6.5, 9.0}) p.drawLine(QPointF(7, y), QPointF(9, y));
      p.drawRoundedRect(QRectF(6.3, 10.2, 3.4, 2.6), 0.8, 0.8);
      break;
    case 14:  // plug-ins: plug
      p.drawLine(QPointF(6, 1.5), QPointF(6, 4.5));
      p.drawLine(QPointF(10, 1.5), QPointF(10, 4.5));
      p.drawRoundedRect(QRectF(3.5, 4.5, 9, 5.5), 1.8, 1.8);
      p.drawLine(QPointF(8, 10), QPointF(8, 14.5));
      break;
    case 15: {  // stocks: rising line over an axis
      QPolygonF axis;
      axis << QPointF(2, 1.5) << QPointF(2, 14) << QPointF(14.5, 14);
      p.drawPolyline(axis);
      QPolygonF trend;
      trend << QPointF(4.5, 11) << QPointF(7.5, 7.5) << QPointF(10, 9.5) << QPointF(14, 4);
      p.drawPolyline(trend);
      break;
    }
    case 16:  // games: gamepad
      p.drawRoundedRect(QRectF(1, 4, 14, 9), 4, 4);
      p.drawLine(QPointF(4, 8.5), QPointF(7, 8.5));
      p.drawLine(QPointF(5.5, 7), QPointF(5.5, 10));
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QPointF(10.5, 7.5), 1, 1);
      p.drawEllipse(QPointF(12, 9.6), 1, 1);
      break;
    // Reached by index -1. An index added to kCategories without a case here would also end up as
    // this dot.
    default:  // the unused entry: a plain dot
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QPointF(8, 8), 2.5, 2.5);
      break;
  }
}

// 8 cells like the check box; checked entries are a solid accent pill.
void DrawCategoryEntry(QPainter& p, const Category& cat, int state) {
  const bool checked = state >= 4;
  const int push = state % 4;
  const QRectF r(0, 1, 132, 34);
  QColor glyph, text;
  if (checked) {
    RoundRect(p, r, 6, Fill(push, kPrimary, kPrimaryHover, kPrimaryDown));
    // On the solid accent plate, glyph and text share one light colour. In the branch below they
    // differ, the text being the darker of the two.
    glyph = text = push == kDisabled ? QColor(0xf4, 0xf6, 0xfa) : Qt::white;
  } else {
    if (push == kHover) RoundRect(p, r, 6, QColor(0xe8, 0xee, 0xfe));
    if (push == kPushed) RoundRect(p, r, 6, QColor(0xdb, 0xe4, 0xfd));
    glyph = push == kDisabled ? kGlyphLight : push == kNormal ? kGlyph : kPrimary;
    text = push == kDisabled ? kGlyphLight : push == kNormal ? QColor(0x3a, 0x42, 0x55) : kPrimaryDown;
  }
  // Only the glyph is shifted. After the restore the caption is placed in cell coordinates again,
  // and any pen or brush the glyph left behind is gone.
  p.save();
  p.translate(12, 10);
  CategoryGlyph(p, cat.index, glyph);
  p.restore();
  // A bold caption marks the checked entry in addition to the plate. The rectangle uses the full
  // 36 rows, so its centre at y = 18 matches that of the glyph (10 + 8).
  Caption(p, QRectF(36, 0, 96, 36), QString::fromUtf16(cat.name), text, 13,
          checked ? QFont::Bold : QFont::Medium, Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- scroll bar: 4 columns (normal, hover, pushed, disabled) by 2 rows (thumb, rail), 8 x 16
// cells, each stretched as a nine-patch with margin 2, so the rounding stays within 2 pixels. ----

void DrawScrollBar(QPainter& p) {
  // The whole 32 x 32 image is drawn in one go, because Render can only lay out a single row of
  // cells. Array positions follow PushState order.
  const std::array<QColor, 4> thumb{QColor(0xc4, 0xca, 0xd6), QColor(0xa9, 0xb1, 0xc0), QColor(0x8f, 0x98, 0xaa),
                                    QColor(0xe2, 0xe5, 0xeb)};
  // With alpha 0 the rail cannot be seen in the normal and disabled columns; it appears only on
  // hover and press.
  const std::array<int, 4> railAlpha{0, 140, 180, 0};
  for (int col = 0; col < 4; ++col) {
    // Column 2, for example, covers x = 17 to 23, one pixel in from each side of its 8 pixel cell.
    // The thumb also keeps a pixel free above and below, while the rail fills its full 16 rows so
    // that it runs on without a break.
    RoundRect(p, QRectF(col * 8 + 1, 1, 6, 14), 2, thumb[col]);
    RoundRect(p, QRectF(col * 8 + 1, 16, 6, 16), 2, QColor(0xee, 0xf1, 0xf5, railAlpha[col]));
  }
}

// ---- the general buttons (_skin.sys.button_N), 4 cells each ----

struct ButtonArt {
  // Becomes the last part of the image name in BuildMainImages, so two entries must not share a
  // number.
  int number;
  // The cell size. Where a drawing function also captures a size, the two must agree: a larger
  // drawing is clipped and a smaller one leaves a transparent edge.
  QSize size;
  std::function<void(QPainter&, int)> draw;
};

std::vector<ButtonArt> Buttons() {
  // These helpers return drawing functions that outlive this call, stored in the recipes. They
  // therefore capture by value; a reference to a parameter would dangle as soon as the helper
  // returned.
  const auto primary = [](QSize s, QString caption = {}, int pixels = 14) {
    return [s, caption, pixels](QPainter& p, int st) {
      FilledButton(p, s, st, kPrimary, kPrimaryHover, kPrimaryDown, 4, caption, Qt::white, pixels);
    };
  };
  const auto tinted = [](QSize s, QColor n, QColor h, QColor d) {
    return [s, n, h, d](QPainter& p, int st) { FilledButton(p, s, st, n, h, d, 4); };
  };
  const auto outline = [](QSize s) {
    return [s](QPainter& p, int st) {
      const QColor border = st == kDisabled ? kBorder : st == kNormal ? QColor(0xc9, 0xd0, 0xdd) : kPrimary;
      const QColor fill = st == kPushed ? QColor(0xe6, 0xed, 0xff) : st == kHover ? QColor(0xf3, 0xf6, 0xff) : kSurface;
      RoundRect(p, QRectF(0.5, 0.5, s.width() - 1, s.height() - 1), 4, fill, QPen(border, 1));
    };
  };
  const auto arrow = [](bool left) {
    return [left](QPainter& p, int st) {
      // The disc is translucent so a picture behind it stays visible; hover and press make it
      // denser.
      const int alpha = st == kHover ? 150 : st == kPushed ? 190 : st == kDisabled ? 40 : 95;
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(20, 30, 50, alpha));
      p.drawEllipse(QRectF(0.5, 0.5, 26, 26));
      // The chevron is moved one pixel from the disc's centre at 13.5 towards its point, as the
      // mass of an arrow otherwise looks off-centre.
      ChevronGlyph(p, QPointF(left ? 12.5 : 14.5, 13.5), 5.5, left, Stroke(Qt::white, 2));
    };
  };
  const QColor slate(0x6b, 0x76, 0x86);
  return {
      // One-click install on every category page.
      {1, QSize(100, 28), [](QPainter& p, int st) {
         // The radius of 14 is half the height, which makes a pill. No caption is passed, because
         // FilledButton would centre it over the whole width and the icon needs the left part.
         FilledButton(p, QSizeF(100, 28), st, kPrimary, kPrimaryHover, kPrimaryDown, 14);
         const QColor c = st == kDisabled ? QColor(0xf4, 0xf6, 0xfa) : Qt::white;
         // Added to the icon and the caption alike, so both sink together while the button is
         // pushed.
         const qreal dy = st == kPushed ? 1 : 0;
         p.setPen(Stroke(c, 1.6));
         p.drawLine(QPointF(20, 8 + dy), QPointF(20, 16 + dy));
         QPolygonF head;
         head << QPointF(16.5, 13 + dy) << QPointF(20, 16.5 + dy) << QPointF(23.5, 13 + dy);
         p.drawPolyline(head);
         p.drawLine(QPointF(15.5, 19.5 + dy), QPointF(24.5, 19.5 + dy));
         Caption(p, QRectF(30, dy, 62, 28), QStringLiteral("一键安装"), c, 13, QFont::Bold,
                 Qt::AlignLeft | Qt::AlignVCenter);
       }},
      {2, QSize(100, 28), outline(QSize(100, 28))},
      {3, QSize(100, 28), tinted(QSize(100, 28), QColor(0x19, 0xb3, 0x5e), QColor(0x2c, 0xc7, 0x70), QColor(0x14, 0x96, 0x4e))},
      {4, QSize(100, 28), tinted(QSize(100, 28), QColor(0xf5, 0x9e, 0x1b), QColor(0xff, 0xb0, 0x3a), QColor(0xd6, 0x86, 0x0e))},
      {5, QSize(100, 28), tinted(QSize(100, 28), slate, slate.lighter(115), slate.darker(115))},
      // Back from the no-result page.
      {6, QSize(80, 30), primary(QSize(80, 30), QStringLiteral("返回"), 14)},
      // Dialog and message-box buttons; the toolkit draws their texts.
      {7, QSize(68, 28), primary(QSize(68, 28))},
      {8, QSize(48, 24), primary(QSize(48, 24))},
      {9, QSize(48, 24), outline(QSize(48, 24))},
      // Screenshot carousel, previous and next.
      {10, QSize(27, 27), arrow(true)},
      {11, QSize(27, 27), arrow(false)},
      // Install and reinstall on a row, and on the detail page.
      {12, QSize(70, 22), primary(QSize(70, 22))},
      {13, QSize(100, 32), primary(QSize(100, 32))},
      // Survey: complain (light text on slate), satisfied, close.
      {14, QSize(80, 32), tinted(QSize(80, 32), slate, slate.lighter(112), slate.darker(115))},
      {15, QSize(80, 32), primary(QSize(80, 32))},
      {16, QSize(20, 20), [](QPainter& p, int st) { DrawSysClose(p, st); }},
      // Update on a row and on the detail page: green, so an update stands apart from an install.
      {17, QSize(70, 22), tinted(QSize(70, 22), kUpdate, kUpdate.lighter(112), kUpdate.darker(115))},
      {18, QSize(100, 32), tinted(QSize(100, 32), kUpdate, kUpdate.lighter(112), kUpdate.darker(115))},
      // Update all on the installed page, drawn like the one-click install with its caption.
      {19, QSize(100, 28), [](QPainter& p, int st) {
         FilledButton(p, QSizeF(100, 28), st, kUpdate, kUpdate.lighter(112), kUpdate.darker(115), 14);
         const QColor c = st == kDisabled ? QColor(0xf4, 0xf6, 0xfa) : Qt::white;
         const qreal dy = st == kPushed ? 1 : 0;
         // Centred at 14, half the button's height, and at the same x = 20 as the icon of button
         // 1, so the captions of the two buttons line up.
         UpdateGlyph(p, QPointF(20, 14 + dy), c);
         Caption(p, QRectF(30, dy, 62, 28), QStringLiteral("全部更新"), c, 13, QFont::Bold,
                 Qt::AlignLeft | Qt::AlignVCenter);
       }},
  };
}

// The name is copied into a QString here, so the caller's characters need to live only until the
// call returns. `states` must match what `draw` can handle, as Render passes it every number from
// 0 up to states - 1.
ImageRecipe Recipe(const char* role, int w, int h, int states, std::function<void(QPainter&, int)> draw) {
  return {QStringLiteral("ID_PNG_") + QString::fromLatin1(role), w, h, states, std::move(draw)};
}

// For images with a single cell: wraps a function that knows no state in one that takes the number
// and drops it. The function is moved into the wrapper, so the recipe owns it.
ImageRecipe Still(const char* role, int w, int h, std::function<void(QPainter&)> draw) {
  return Recipe(role, w, h, 1, [draw = std::move(draw)](QPainter& p, int) { draw(p); });
}

std::vector<ImageRecipe> BuildMainImages() {
  std::vector<ImageRecipe> v;
  v.push_back(Still("SHADOW_1", 30, 30, [](QPainter& p) { DrawShadow(p, QSizeF(30, 30), QMarginsF(5, 3, 5, 7), 90); }));
  v.push_back(Still("SHADOW_2", 30, 30, [](QPainter& p) { DrawShadow(p, QSizeF(30, 30), QMarginsF(5, 5, 5, 5), 60); }));
  v.push_back(Still("LB_BK", 150, 502, DrawColumn));
  v.push_back(Still("LT_BK", 148, 48, DrawTopLeft));
  v.push_back(Still("RB_BK", 672, 502, DrawPageBack));
  v.push_back(Still("RT_BK", 672, 550, DrawTopRight));
  v.push_back(Still("RB_BK2", 672, 502, DrawNetworkError));
  v.push_back(Still("RB_BK3", 672, 502, DrawNoResult));
  v.push_back(Still("COMMERCIAL_TABLE_BK", 292, 168, DrawScreenshotBack));
  v.push_back(Still("COMMERCIAL_TABLE_FRAME", 300, 180, DrawScreenshotFrame));
  v.push_back(Still("SYS_POPWINDOWS_BK", 548, 430, DrawSettingsBack));
  v.push_back(Still("SYS_POPWINDOWS_BK2", 380, 250, DrawSurveyBack));
  v.push_back(Still("SYS_MESAGEBOX_BK", 309, 181, DrawMessageBoxBack));
  v.push_back(Still("ITEM_HOVER", 600, 68, DrawRowHover));
  v.push_back(Still("ITEM_PRO_BG", 600, 68, DrawRowBack));
  v.push_back(Still("ITEM_PRO_FT", 600, 68, DrawRowProgress));
  v.push_back(Still("ITEM_DOT_GREEN", 4, 4, [](QPainter& p) { DrawDot(p, kGreen); }));
  v.push_back(Still("ITEM_DOT_GRAY", 4, 4, [](QPainter& p) { DrawDot(p, QColor(0xc8, 0xcd, 0xd6)); }));
  v.push_back(Recipe("PAGE1_BTN_SYSCLOSE", 20, 20, 4, DrawSysClose));
  v.push_back(Recipe("PAGE1_BTN_SYSMIN", 20, 20, 4, DrawSysMin));
  v.push_back(Recipe("PAGE1_BTN_SYSMORE", 20, 20, 4, DrawSysMore));
  v.push_back(Recipe("PAGE1_BTN_SEARCH", 16, 16, 4, DrawSearchButton));
  v.push_back(Recipe("SYS_RADIOBOX", 16, 16, 8, DrawRadioBox));
  v.push_back(Recipe("SYS_CHECKBOX", 16, 16, 8, DrawCheckBox));
  v.push_back(Recipe("SYS_EDIT_BG", 358, 24, 2, DrawSearchEdit));
  v.push_back(Recipe("SYS_EDIT_BG2", 228, 28, 2, DrawFolderEdit));
  v.push_back(Recipe("ITEM_RUN", 20, 20, 4, DrawRowRun));
  v.push_back(Recipe("ITEM_PAUSE", 20, 20, 4, DrawRowPause));
  v.push_back(Recipe("ITEM_CLOSE", 20, 20, 4, DrawRowClose));
  v.push_back(Recipe("ITEM_RETRY", 20, 20, 4, DrawRowRetry));
  v.push_back(Recipe("ITEM_BACK", 20, 20, 4, DrawBack));
  // Draws nothing on purpose of the image itself: the result is a fully transparent 4 x 4 picture
  // under this name.
  v.push_back(Still("DOWNLOAD_CHKBX_FOCUSSKIN", 4, 4, [](QPainter&) {}));
  v.push_back(Recipe("ITEM_INSTALL_BUSY", 10, 10, 8, DrawBusy));
  for (const ButtonArt& b : Buttons()) {
    // Held in a named variable so that the pointer from constData stays valid through the Recipe
    // call.
    const QByteArray role = "SYS_BUTTON_" + QByteArray::number(b.number);
    v.push_back(Recipe(role.constData(), b.size.width(), b.size.height(), 4, b.draw));
  }
  for (const Category& cat : kCategories) {
    const QByteArray role = "OP_CHECKBOX_TB_" + QByteArray::number(cat.skin);
    // The category is copied into the function, so the recipe does not depend on the loop
    // variable.
    v.push_back(Recipe(role.constData(), 132, 36, 8, [cat](QPainter& p, int st) { DrawCategoryEntry(p, cat, st); }));
  }
  v.push_back(Still("SYS_SCROLLBAR", 32, 32, DrawScrollBar));
  v.push_back(Recipe("MY_SOFTWARE", 132, 36, 4, DrawMySoftwareEntry));
  return v;
}

}  // namespace

// The list is built on the first call and then kept until the program ends, so the reference may
// be held on to. C++ guarantees that simultaneous first calls build it only once. No image is
// painted here; that happens in Render.
const std::vector<ImageRecipe>& MainImages() {
  static const std::vector<ImageRecipe> images = BuildMainImages();
  return images;
}

// Four states of a 20 x 20 cell give an 80 x 20 image, normal state first. Width, height and state
// count must be at least 1, since an image without pixels cannot be painted on.
QImage Render(const ImageRecipe& recipe) {
  QImage image(recipe.cellWidth * recipe.states, recipe.cellHeight, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and many drawings leave parts of their cell untouched, so
  // it has to be cleared first.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  for (int state = 0; state < recipe.states; ++state) {
    p.save();
    // Moves the origin to the cell's corner. The clip set next is in these moved coordinates and
    // keeps strokes and shadows from spilling into a neighbouring state. The restore undoes both,
    // together with pen, brush and font; without it the offsets would add up from cell to cell.
    p.translate(state * recipe.cellWidth, 0);
    p.setClipRect(0, 0, recipe.cellWidth, recipe.cellHeight);
    recipe.draw(p, state);
    p.restore();
  }
  // Painting has to be finished before the pixels are read. Premultiplied alpha suits the
  // blending, while the caller gets plain ARGB32, with colour values not scaled by alpha.
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

QImage RenderLogo(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHints(QPainter::Antialiasing);
  // The margin is 4 percent of the size, 1.92 pixels at 48, but a fixed half pixel up to 16, where
  // every pixel of the mark counts.
  const qreal inset = size <= 16 ? 0.5 : size * 0.04;
  DrawLogoMark(p, QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Needs a running QGuiApplication, as Qt's font database does. False means that a file could not
// be loaded or that the expected family is absent; captions would then be drawn in a substitute
// font, without an error from Render.
bool LoadCaptionFonts() {
  bool ok = true;
  for (const char* file : {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                           "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"}) {
    // addApplicationFont returns -1 on failure. It stands before `&& ok`, so the second file is
    // still tried when the first one failed.
    ok = QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0 && ok;
  }
  return ok && QFontDatabase::families().contains(kSans);
}

}  // namespace tessaly::artwork
