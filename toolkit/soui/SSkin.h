// Skins of the UI definition and the value grammars shared by layouts and skins.
#pragma once

#include <pugixml.hpp>

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QStringList>

#include <optional>
#include <string>

#include "toolkit/soui/SRender.h"

namespace SOUI {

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
  ~SSkinImgList() override;
  void Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int alpha) override;
  QSize GetSkinSize() const override;
  int GetStates() const override { return states_; }
  QRect SliceRect(int stateIndex) const;
  IBitmap* GetImage() const { return bmp_; }

 protected:
  IBitmap* bmp_;
  int states_;
  bool vertical_;
  bool tile_;
};

class SSkinImgFrame : public SSkinImgList {
 public:
  SSkinImgFrame(IBitmap* bmp, int states, bool vertical, QMargins margins);
  void Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int alpha) override;
  QMargins GetMargins() const { return margins_; }

 private:
  QMargins margins_;
};

class SSkinScrollbar : public ISkinObj {
 public:
  enum Part { Thumb = 0, Rail = 1 };
  SSkinScrollbar(IBitmap* bmp, QMargins margins);
  ~SSkinScrollbar() override;
  void Draw(IRenderTarget* rt, const QRect& r, int stateIndex, int alpha) override;
  void DrawPart(IRenderTarget* rt, const QRect& r, Part part, int stateIndex);
  QSize GetSkinSize() const override;
  int GetStates() const override { return 4; }

 private:
  IBitmap* bmp_;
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
