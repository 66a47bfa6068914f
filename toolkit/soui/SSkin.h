// Skins of the UI definition and the value grammars shared by layouts and skins.
#pragma once

#include <pugixml.hpp>

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/soui/SRender.h"
#include "toolkit/soui/SResProvider.h"

namespace SOUI {

// The picture behind image skins: decoded when a skin first draws it, and shared by every skin
// that names the same resource. Its size comes from the picture's header, so a layout that
// measures skins decodes nothing. A large picture drawn by parts (the states of an image list,
// of which a first frame shows one or two) keeps the parts drawn instead of the whole. UI thread
// only.
class SkinPicture {
 public:
  // Pictures of at least this many bytes decoded keep the parts drawn, not the whole.
  static constexpr qsizetype kPartsFrom = 64 * 1024;

  // A picture decoded already (kept with AddRef).
  explicit SkinPicture(IBitmap* bmp);
  // Resource `type`:`name` of `provider` (kept with AddRef), whose header gave `size`.
  SkinPicture(IResProvider* provider, std::string type, std::string name, QSize size);
  ~SkinPicture();
  SkinPicture(const SkinPicture&) = delete;
  SkinPicture& operator=(const SkinPicture&) = delete;
  // The whole picture, decoded on the first call; null when it does not decode (reported once).
  IBitmap* Bitmap();
  // The bitmap holding `part` of the picture, with *at the part's place in it: the whole
  // picture where that is kept, else a bitmap of the part alone. Decodes as Bitmap() does.
  // (`part` by value: `at` may be the caller's part.)
  IBitmap* PartBitmap(QRect part, QRect* at);
  QSize Size() const { return size_; }
  bool IsDecoded() const { return bmp_ != nullptr || !parts_.empty(); }
  // The whole not decoded, nor found undecodable, yet.
  bool IsWaiting() const { return !tried_; }
  // The pixels kept: the whole, or the parts.
  size_t KeptBytes() const;

  // What a paint needs of a picture: a part, or (an empty part) the whole.
  struct Need {
    SkinPicture* picture;
    QRect part;
  };
  // Decodes the waiting ones of `needs` side by side.
  static void DecodeTogether(const std::vector<Need>& needs);
  // While a list is given, Bitmap() and PartBitmap() of what is not decoded yet add it to the
  // list and return null: a dry run of a paint finds what the paint will need.
  static void CollectInto(std::vector<Need>* list) { s_collect = list; }

 private:
  struct Part {
    QRect rect;
    IBitmap* bmp;
  };
  static std::vector<Need>* s_collect;
  // The kept part that is `part`, if any.
  IBitmap* KeptPart(const QRect& part) const;
  // Takes the decoding's result: the whole, or the parts of it that `needs` name.
  void Keep(IBitmap* whole, const std::vector<QRect>& parts, std::vector<QImage>* cut);

  IBitmap* bmp_ = nullptr;
  std::vector<Part> parts_;
  IResProvider* provider_ = nullptr;
  std::string type_, name_;
  QSize size_;
  bool tried_ = false;
};
using SkinPicturePtr = std::shared_ptr<SkinPicture>;

// Skins are owned by the application's skin pools and live as long as it.
class ISkinObj {
 public:
  virtual ~ISkinObj() = default;
  virtual void Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int alpha = 255) = 0;
  virtual QSize GetSkinSize() const = 0;  // one state
  virtual int GetStates() const = 0;
  const std::string& GetName() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }

 private:
  std::string name_;
};

// The slice a control in `state` (WndState_* bits) uses on a skin of `states` slices.
int SkinStateIndex(unsigned state, int states, bool checkable);

class SSkinImgList : public ISkinObj {
 public:
  SSkinImgList(IBitmap* bmp, int states, bool vertical, bool tile);
  SSkinImgList(SkinPicturePtr picture, int states, bool vertical, bool tile);
  void Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int alpha) override;
  QSize GetSkinSize() const override;
  int GetStates() const override { return states_; }
  QRect SliceRect(int stateIndex) const;
  // The decoded picture (decoding it now if need be).
  IBitmap* GetImage() const { return picture_ ? picture_->Bitmap() : nullptr; }
  // The bitmap to draw state `stateIndex` from, and where its slice lies in it.
  IBitmap* StateImage(int stateIndex, QRect* at) const;
  const SkinPicturePtr& GetPicture() const { return picture_; }

 protected:
  SkinPicturePtr picture_;
  int states_;
  bool vertical_;
  bool tile_;
};

class SSkinImgFrame : public SSkinImgList {
 public:
  SSkinImgFrame(IBitmap* bmp, int states, bool vertical, QMargins margins);
  SSkinImgFrame(SkinPicturePtr picture, int states, bool vertical, QMargins margins);
  void Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int alpha) override;
  QMargins GetMargins() const { return margins_; }

 private:
  QMargins margins_;
};

class SSkinScrollbar : public ISkinObj {
 public:
  enum Part { Thumb = 0, Rail = 1 };
  SSkinScrollbar(IBitmap* bmp, QMargins margins);
  SSkinScrollbar(SkinPicturePtr picture, QMargins margins);
  void Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int alpha) override;
  void DrawPart(IRenderTarget* rt, const QRect& r, Part part, int stateIndex);
  QSize GetSkinSize() const override;
  int GetStates() const override { return 4; }
  const SkinPicturePtr& GetPicture() const { return picture_; }

 private:
  SkinPicturePtr picture_;
  QMargins margins_;
};

class SSkinColor : public ISkinObj {
 public:
  SSkinColor(QColor normal, QColor hover, QColor pushed, QColor disabled);
  void Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int alpha) override;
  QSize GetSkinSize() const override { return {}; }
  int GetStates() const override { return 4; }

 private:
  QColor colors_[4];
};

// ----- value grammars; nullopt when the text does not follow them
std::optional<QColor> ParseColor(const std::string& text);
std::optional<int> ParseInt(const std::string& text);
std::optional<bool> ParseBool(const std::string& text);
// "n", "x,y" or "l,t,r,b".
std::optional<QMargins> ParseMargins(const std::string& text);
// "face:…,size:…,weight:…" over `base`; faces mapped to installed fonts.
std::optional<QFont> ParseFont(const std::string& text, const QFont& base);
QString MapFontFace(const QString& face);
// The families a face is drawn with: the mapped face first, then the fallbacks for the scripts
// and emoji it lacks.
QStringList FontFamilies(const QString& face);

std::string ToLowerAscii(std::string s);
std::wstring Utf8ToWide(const std::string& s);
std::string WideToUtf8(const std::wstring& s);

}  // namespace SOUI
