/*
 * Draws the toolkit's skins from pictures that are decoded on first use, and parses the small text
 * grammars for colours, numbers, fonts, margins and window positions. A skin turns a state index
 * into a source rectangle, asks its SkinPicture for a bitmap that covers it, and draws through the
 * render target. SkinPicture keeps either the whole bitmap or only the cut-out parts that were
 * asked for, and DecodeTogether is the one place that fills both. While s_collect is set, requests
 * for pictures not yet decoded are recorded and answered with null, so such a draw shows nothing.
 * The parsers reject a malformed value as a whole, and SwndLayout::Compute turns a parsed position
 * into a rectangle.
 */
#include "toolkit/soui/SSkin.h"

#include <QFontDatabase>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/SideBySide.h"
#include "toolkit/soui/SApp.h"
#include "toolkit/soui/SWindow.h"

namespace SOUI {

// Maps window state bits to a picture index: normal 0, hover 1, pushed 2, disabled 3, with
// disabled winning over pushed and pushed over hover. From eight pictures on, the checked ones
// follow four places later: checked and hovered gives 1 + 4 = 5. With fewer, the check is not
// shown.
int SkinStateIndex(unsigned state, int states, bool checkable) {
  int base = 0;
  if (state & WndState_Disable) base = 3;
  else if (state & WndState_PushDown) base = 2;
  else if (state & WndState_Hover) base = 1;
  const bool checked = checkable && (state & WndState_Check);
  switch (states) {
    case 0:
    case 1:
      return 0;
    case 2:
      // Two pictures mean normal and active. A disabled control has no picture of its own here,
      // nor among three, and falls back to the normal one.
      return (base == 1 || base == 2) ? 1 : 0;
    case 3:
      return base == 3 ? 0 : base;
    default:
      break;
  }
  if (checked && states >= 8) base += 4;
  return std::min(base, states - 1);
}

// ---------------------------------------------------------------- pictures

SkinPicture::SkinPicture(IBitmap* bmp) : bmp_(bmp), tried_(true) {
  // The picture holds its own reference, released in the destructor. With tried_ set from the
  // start, a null bitmap stays null and no decoding is attempted.
  if (bmp_) {
    bmp_->AddRef();
    size_ = bmp_->Size();
  }
}

// Nothing is read yet. The size given here answers layout questions until a whole decoded bitmap
// replaces it with its own.
SkinPicture::SkinPicture(IResProvider* provider, std::string type, std::string name, QSize size)
    : provider_(provider), type_(std::move(type)), name_(std::move(name)), size_(size) {
  if (provider_) provider_->AddRef();
}

SkinPicture::~SkinPicture() {
  if (bmp_) bmp_->Release();
  for (Part& p : parts_) p.bmp->Release();
  if (provider_) provider_->Release();
}

std::vector<SkinPicture::Need>* SkinPicture::s_collect = nullptr;

// The returned pointer is borrowed: the picture keeps the reference. After a failed decode tried_
// is set with bmp_ null, so later calls return null at once.
IBitmap* SkinPicture::Bitmap() {
  if (tried_) return bmp_;
  if (s_collect) {
    s_collect->push_back({this, {}});
    return nullptr;
  }
  DecodeTogether({{this, {}}});
  return bmp_;
}

// Returns a bitmap that covers `part` and sets `at` to where the part lies in it. For the part
// (200,0 100x30) of a 400x30 picture, a kept cut gives at = (0,0 100x30), while the whole bitmap
// gives (200,0 100x30). Callers must draw from `at` and not from their own rectangle.
IBitmap* SkinPicture::PartBitmap(const QRect part, QRect* at) {
  *at = part;
  if (tried_ || part == QRect(QPoint(), size_)) return Bitmap();
  const QRect in = part & QRect(QPoint(), size_);
  if (in != part || in.isEmpty()) return Bitmap();  // nothing to gain on a part that is not one
  *at = QRect(QPoint(), part.size());
  if (IBitmap* kept = KeptPart(part)) return kept;
  if (s_collect) {
    s_collect->push_back({this, part});
    return nullptr;
  }
  DecodeTogether({{this, part}});
  // Decoding may have kept the whole picture instead of the cut, and then the part lies at its
  // original place again.
  if (bmp_) *at = part;
  return bmp_ ? bmp_ : KeptPart(part);
}

// The result is borrowed and lives only until the whole picture is kept, since DecodeTogether then
// releases the parts.
IBitmap* SkinPicture::KeptPart(const QRect& part) const {
  for (const Part& p : parts_)
    if (p.rect == part) return p.bmp;
  return nullptr;
}

// Counts the pixels really held and not the nominal size: a picture kept as a single colour adds
// the 4 bytes of one pixel.
size_t SkinPicture::KeptBytes() const {
  size_t bytes = bmp_ ? static_cast<size_t>(bmp_->Image().sizeInBytes()) : 0;
  for (const Part& p : parts_) bytes += static_cast<size_t>(p.bmp->Image().sizeInBytes());
  return bytes;
}

// Works in three steps: merge the needs into one job per picture and read the bytes, decode the
// jobs side by side, then store the results in the pictures. The pictures are changed only in the
// last step, on the calling thread. An empty `part` in a need asks for the whole picture.
void SkinPicture::DecodeTogether(const std::vector<Need>& needs) {
  SApplication* app = SApplication::getSingletonPtr();
  IRenderFactory* render = app ? app->GetRenderFactory() : nullptr;
  IImgDecoderFactory* dec = render ? render->GetImgDecoderFactory() : nullptr;
  // The bytes are read here, since providers are not meant for several threads, and only
  // borrowed for the decoding: a module's table is read in place.
  struct Job {
    SkinPicture* picture = nullptr;
    bool whole = false;
    std::vector<QRect> parts;
    QByteArray bytes;
    bool decoded = false;
    IBitmap* bmp = nullptr;    // the whole, where it is kept
    std::vector<QImage> cut;  // else the parts, cut out of it
  };
  std::vector<Job> jobs;
  for (const Need& need : needs) {
    SkinPicture* p = need.picture;
    // The same picture may be asked for several times, so needs already met are dropped here and
    // the rest share one job, which decodes the picture once.
    if (p->tried_ || (!need.part.isEmpty() && p->KeptPart(need.part))) continue;
    auto job = std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) { return j.picture == p; });
    if (job == jobs.end()) {
      job = jobs.emplace(jobs.end());
      job->picture = p;
    }
    if (need.part.isEmpty()) job->whole = true;
    else if (std::find(job->parts.begin(), job->parts.end(), need.part) == job->parts.end()) job->parts.push_back(need.part);
  }
  for (Job& job : jobs)
    if (job.picture->provider_ && !job.picture->provider_->GetRawBuffer(job.picture->type_, job.picture->name_, &job.bytes))
      job.bytes.clear();
  if (dec) {
    // A whole page's pictures one after another would hold its first frame back.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Each call touches only jobs[i], and the vector no longer grows, so the jobs need no lock.
    // The code after this call relies on every job being finished.
    tessaly::platform::RunSideBySide(jobs.size(), std::min(cores, 4u), [&](size_t i) {
      Job& job = jobs[i];
      IBitmap* whole = nullptr;
      if (job.bytes.isEmpty() || !dec->DecodeImage(job.bytes.constData(), static_cast<size_t>(job.bytes.size()), &whole))
        return;
      job.decoded = true;
      // A small picture, or one kept as a colour or a line, is kept whole.
      const QImage& pixels = whole->Image();
      // When Image() is smaller than Size(), the parts' coordinates do not fit its pixels, so such
      // a picture cannot be cut.
      if (job.whole || pixels.sizeInBytes() < kPartsFrom || pixels.size() != whole->Size()) {
        // The reference from DecodeImage moves to the job and from there to the picture, so it is
        // not released here.
        job.bmp = whole;
        return;
      }
      // QImage::copy makes a deep copy, so the cuts stay valid after the whole bitmap is released.
      for (const QRect& part : job.parts) job.cut.push_back(pixels.copy(part));
      whole->Release();
    });
  }
  for (Job& job : jobs) {
    SkinPicture* p = job.picture;
    if (!job.decoded) {
      // Marking the failure keeps a broken picture from being read and reported again at every
      // draw.
      p->tried_ = true;
      if (app) app->Report("undecodable image " + p->type_ + ":" + p->name_);
      continue;
    }
    if (job.bmp) {
      p->tried_ = true;
      p->bmp_ = job.bmp;
      p->size_ = job.bmp->Size();
      for (Part& part : p->parts_) part.bmp->Release();  // the whole serves them now
      p->parts_.clear();
      continue;
    }
    for (size_t i = 0; i < job.parts.size(); ++i) {
      IBitmap* bmp = nullptr;
      // tried_ stays false here, because only some parts are present. A part asked for later
      // decodes the picture again.
      if (render->CreateBitmap(job.cut[i], &bmp)) p->parts_.push_back({job.parts[i], bmp});
    }
  }
}

// ---------------------------------------------------------------- image list

SSkinImgList::SSkinImgList(IBitmap* bmp, int states, bool vertical, bool tile)
    : SSkinImgList(std::make_shared<SkinPicture>(bmp), states, vertical, tile) {}

// At least one state is assumed, since GetSkinSize divides by the number.
SSkinImgList::SSkinImgList(SkinPicturePtr picture, int states, bool vertical, bool tile)
    : picture_(std::move(picture)), states_(std::max(1, states)), vertical_(vertical), tile_(tile) {}

// The size of one state's slice, not of the picture. The division rounds down: 103 pixels in 4
// states give slices of 25, and the last 3 columns are never drawn.
QSize SSkinImgList::GetSkinSize() const {
  if (!picture_) return {};
  const QSize s = picture_->Size();
  return vertical_ ? QSize(s.width(), s.height() / states_) : QSize(s.width() / states_, s.height());
}

QRect SSkinImgList::SliceRect(int stateIndex) const {
  const QSize s = GetSkinSize();
  stateIndex = std::clamp(stateIndex, 0, states_ - 1);
  return vertical_ ? QRect(0, stateIndex * s.height(), s.width(), s.height())
                   : QRect(stateIndex * s.width(), 0, s.width(), s.height());
}

// With several states only the slice in use is requested, so a large picture need not be kept
// whole. `at` receives the slice's place in the returned bitmap.
IBitmap* SSkinImgList::StateImage(int stateIndex, QRect* at) const {
  *at = SliceRect(stateIndex);
  if (!picture_ || at->isEmpty()) return nullptr;
  return states_ > 1 ? picture_->PartBitmap(*at, at) : picture_->Bitmap();
}

void SSkinImgList::Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int alpha) {
  if (r.isEmpty()) return;
  QRect src;
  IBitmap* bmp = StateImage(stateIndex, &src);
  if (!bmp) return;
  if (!tile_) {
    rt->DrawBitmap(r, bmp, src, alpha);
    return;
  }
  // Tiles keep the slice's size, and the clip cuts off those that reach past the right and bottom
  // edges. StateImage gives no bitmap for an empty slice, so neither loop can have a step of 0.
  // QRect's bottom() and right() are the last pixels inside, hence the <= comparisons.
  rt->PushClipRect(r);
  for (int y = r.top(); y <= r.bottom(); y += src.height())
    for (int x = r.left(); x <= r.right(); x += src.width())
      rt->DrawBitmap(QRect(x, y, src.width(), src.height()), bmp, src, alpha);
  rt->PopClip();
}

SSkinImgFrame::SSkinImgFrame(IBitmap* bmp, int states, bool vertical, QMargins margins)
    : SSkinImgList(bmp, states, vertical, false), margins_(margins) {}

SSkinImgFrame::SSkinImgFrame(SkinPicturePtr picture, int states, bool vertical, QMargins margins)
    : SSkinImgList(std::move(picture), states, vertical, false), margins_(margins) {}

void SSkinImgFrame::Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int alpha) {
  if (r.isEmpty()) return;
  QRect src;
  // The margins are measured within one state's slice, so each state is stretched as its own
  // nine-patch.
  if (IBitmap* bmp = StateImage(stateIndex, &src)) rt->DrawBitmap9Patch(r, bmp, src, margins_, alpha);
}

// ---------------------------------------------------------------- scroll bar

SSkinScrollbar::SSkinScrollbar(IBitmap* bmp, QMargins margins)
    : SSkinScrollbar(std::make_shared<SkinPicture>(bmp), margins) {}

SSkinScrollbar::SSkinScrollbar(SkinPicturePtr picture, QMargins margins)
    : picture_(std::move(picture)), margins_(margins) {}

// The picture is a grid of four states across and two parts down, and this is the size of one
// cell.
QSize SSkinScrollbar::GetSkinSize() const {
  if (!picture_) return {};
  const QSize s = picture_->Size();
  return {s.width() / 4, s.height() / 2};
}

void SSkinScrollbar::Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int /*alpha*/) {
  DrawPart(rt, r, Thumb, stateIndex);
}

void SSkinScrollbar::DrawPart(IRenderTarget* rt, const QRect& r, Part part, int stateIndex) {
  if (r.isEmpty() || !picture_) return;
  IBitmap* bmp = picture_->Bitmap();
  if (!bmp) return;
  const QSize cell = GetSkinSize();
  // The value of `part` is the row and the state the column. With cells of 10x20, state 2 of part
  // 1 starts at (20,20).
  const QRect src(std::clamp(stateIndex, 0, 3) * cell.width(), static_cast<int>(part) * cell.height(),
                  cell.width(), cell.height());
  rt->DrawBitmap9Patch(r, bmp, src, margins_, 255);
}

SSkinColor::SSkinColor(QColor normal, QColor hover, QColor pushed, QColor disabled)
    : colors_{normal, hover, pushed, disabled} {}

void SSkinColor::Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int /*alpha*/) {
  rt->FillRect(r, colors_[std::clamp(stateIndex, 0, 3)]);
}

// ---------------------------------------------------------------- grammars

std::string ToLowerAscii(std::string s) {
  // std::tolower is undefined for negative values, which bytes of UTF-8 text can be where char is
  // signed, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::wstring Utf8ToWide(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toStdWString(); }

std::string WideToUtf8(const std::wstring& s) { return QString::fromStdWString(s).toUtf8().toStdString(); }

namespace {

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Empty pieces are kept, so callers can count them: "1,,2" gives three parts and an empty string
// gives one empty part.
std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    parts.push_back(Trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Accepts #RRGGBB and #RRGGBBAA, with alpha last and 255 when left out. "#ff800080" gives red 255,
// green 128, blue 0 and alpha 128.
std::optional<QColor> ParseColor(const std::string& raw) {
  const std::string text = Trim(raw);
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  int v[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < (text.size() - 1) / 2; ++i) {
    int hi = Hex(text[1 + 2 * i]), lo = Hex(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i] = hi * 16 + lo;
  }
  return QColor(v[0], v[1], v[2], v[3]);
}

// Reads decimal or 0x-prefixed numbers and refuses trailing characters. strtoll saturates on
// overflow, so the range check catches oversized input too: 0xFFFFFFFF is 4294967295 and is
// rejected, not wrapped to -1.
std::optional<int> ParseInt(const std::string& raw) {
  const std::string text = Trim(raw);
  if (text.empty() || text.size() > 20) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  long long v = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) v = std::strtoll(begin + 2, &end, 16);
  else v = std::strtoll(begin, &end, 10);
  if (end == begin || *end != '\0') return std::nullopt;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> ParseBool(const std::string& raw) {
  const std::string t = ToLowerAscii(Trim(raw));
  if (t == "1" || t == "true") return true;
  if (t == "0" || t == "false") return false;
  return std::nullopt;
}

// One number serves all four sides, two mean left/right and top/bottom, and four run left, top,
// right, bottom. "3,5" gives 3,5,3,5. Any other count is rejected.
std::optional<QMargins> ParseMargins(const std::string& text) {
  const auto parts = SplitComma(text);
  std::vector<int> v;
  for (const auto& p : parts) {
    auto n = ParseInt(p);
    if (!n) return std::nullopt;
    v.push_back(*n);
  }
  if (v.size() == 1) return QMargins(v[0], v[0], v[0], v[0]);
  if (v.size() == 2) return QMargins(v[0], v[1], v[0], v[1]);
  if (v.size() == 4) return QMargins(v[0], v[1], v[2], v[3]);
  return std::nullopt;
}

QString MapFontFace(const QString& face) {
  if (face == QString::fromUtf8("微软雅黑") || face == QString::fromUtf8("黑体")) return QStringLiteral("Noto Sans CJK SC");
  if (face == QString::fromUtf8("宋体")) return QStringLiteral("Noto Serif CJK SC");
  if (face.compare(QStringLiteral("Calibri"), Qt::CaseInsensitive) == 0) return QStringLiteral("Carlito");
  return face;
}

QStringList FontFamilies(const QString& face) {
  // After the face: CJK for what a Latin face lacks, then colour emoji; fontconfig finds the
  // Noto font of any other script (Thai, Devanagari …) for what none of them holds.
  QStringList families{MapFontFace(face)};
  for (const QString& next : {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Color Emoji")})
    if (!families.contains(next)) families << next;
  return families;
}

// Starts from `base` and changes only the keys named in the text. Empty parts are skipped, but one
// bad key or value rejects the whole text, so a caller never gets a half-applied font.
std::optional<QFont> ParseFont(const std::string& text, const QFont& base) {
  QFont f = base;
  for (const auto& part : SplitComma(text)) {
    if (part.empty()) continue;
    const size_t colon = part.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string key = ToLowerAscii(Trim(part.substr(0, colon)));
    const std::string value = Trim(part.substr(colon + 1));
    if (key == "face") {
      f.setFamilies(FontFamilies(QString::fromUtf8(value.c_str())));
    } else if (key == "size") {
      auto n = ParseInt(value);
      if (!n || *n <= 0 || *n > 500) return std::nullopt;
      f.setPixelSize(*n);
    } else if (key == "weight") {
      auto n = ParseInt(value);
      if (!n || *n <= 0 || *n > 1000) return std::nullopt;
      // Single digits are shorthand for hundreds: 7 becomes 700. Larger values are taken as they
      // are and clamped, so 50 becomes 100.
      int css = *n <= 9 ? *n * 100 : *n;
      f.setWeight(static_cast<QFont::Weight>(std::clamp(css, 100, 900)));
    } else if (key == "bold" || key == "italic" || key == "underline" || key == "strike") {
      auto b = ParseBool(value);
      if (!b) return std::nullopt;
      if (key == "bold") f.setBold(*b);
      else if (key == "italic") f.setItalic(*b);
      else if (key == "underline") f.setUnderline(*b);
      else f.setStrikeOut(*b);
    } else {
      return std::nullopt;
    }
  }
  return f;
}

// ---------------------------------------------------------------- pos grammar

namespace {

// Reads one edge. A plain number counts from the near edge, '-' inwards from the far edge, '|'
// from the centre, and '@' gives a size. Because '-' is a prefix and not a sign, "-0" is the far
// edge itself, and only a centre offset can be negative, as in "|-5".
bool ParsePosItem(std::string t, PosItem* out, bool allowSize) {
  t = Trim(t);
  if (t.empty()) return false;
  PosItem it;
  if (t[0] == '@') {
    if (!allowSize) return false;
    it.kind = PosItem::Size;
    t = t.substr(1);
  } else if (t[0] == '|') {
    it.kind = PosItem::Center;
    t = t.substr(1);
  } else if (t[0] == '-') {
    it.kind = PosItem::Far;
    t = t.substr(1);
  }
  if (t.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v) || std::fabs(v) > 100000) return false;
  if (it.kind == PosItem::Size && v < 0) return false;
  if (it.kind == PosItem::Far && v < 0) return false;
  it.value = static_cast<float>(v);
  *out = it;
  return true;
}

}  // namespace

// Two items place the left top corner, four also the right and bottom, and only those last two may
// be sizes. Items are parsed into a local array first, so a rejected text leaves the layout as it
// was.
bool SwndLayout::ParsePos(const std::string& text) {
  const auto parts = SplitComma(text);
  if (parts.size() != 2 && parts.size() != 4) return false;
  PosItem items_[4];
  for (size_t i = 0; i < parts.size(); ++i)
    if (!ParsePosItem(parts[i], &items_[i], i >= 2)) return false;
  count = static_cast<int>(parts.size());
  for (int i = 0; i < 4; ++i) items[i] = items_[i];
  return true;
}

bool SwndLayout::ParseOffset(const std::string& text) {
  const auto parts = SplitComma(text);
  if (parts.size() != 2) return false;
  float v[2];
  for (int i = 0; i < 2; ++i) {
    char* end = nullptr;
    const double d = std::strtod(parts[i].c_str(), &end);
    // The check for an empty part is needed because strtod then stops at the terminator and would
    // pass for a good 0.
    if (parts[i].empty() || *end != '\0' || !std::isfinite(d) || std::fabs(d) > 100) return false;
    v[i] = static_cast<float>(d);
  }
  offsetX = v[0];
  offsetY = v[1];
  return true;
}

// Turns the layout into a rectangle inside the parent `p`. In a 309x181 parent, "0,-70,-0,-0"
// gives left 0, top 181 - 70 = 111, right 309 and bottom 181.
CRect SwndLayout::Compute(const CRect& p, CSize natural) const {
  auto edge = [](const PosItem& it, int nearEdge, int farEdge) {
    const int v = static_cast<int>(std::lround(it.value));
    switch (it.kind) {
      case PosItem::Far:
        return farEdge - v;
      case PosItem::Center:
        return (nearEdge + farEdge) / 2 + v;
      default:
        return nearEdge + v;
    }
  };
  CRect r;
  if (count == 0) {
    // Without a position the window fills its parent, unless width or height is set. Negative
    // values of these mean not set.
    r = p;
    if (width >= 0) r.right = r.left + width;
    if (height >= 0) r.bottom = r.top + height;
  } else {
    r.left = edge(items[0], p.left, p.right);
    r.top = edge(items[1], p.top, p.bottom);
    if (count == 4) {
      r.right = items[2].kind == PosItem::Size ? r.left + static_cast<int>(std::lround(items[2].value))
                                               : edge(items[2], p.left, p.right);
      r.bottom = items[3].kind == PosItem::Size ? r.top + static_cast<int>(std::lround(items[3].value))
                                                : edge(items[3], p.top, p.bottom);
    } else {
      // With only a corner given, a fixed width or height comes before the natural size of the
      // content.
      r.right = r.left + (width >= 0 ? width : natural.cx);
      r.bottom = r.top + (height >= 0 ? height : natural.cy);
    }
  }
  // Edges that cross collapse to an empty rectangle at the left or top edge, so the offsets below
  // never work with a negative size.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  // The offset is a fraction of the window's own size, so it has to come after the size is
  // settled. At "|0" in a parent 300 wide, a window 100 wide spans 150 to 250, and an offset of
  // -0.5 moves it to 100 to 200, centred.
  const int dx = static_cast<int>(std::lround(offsetX * r.Width()));
  const int dy = static_cast<int>(std::lround(offsetY * r.Height()));
  r.OffsetRect(dx, dy);
  return r;
}

}  // namespace SOUI
