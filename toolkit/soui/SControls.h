// The control kinds the layouts use.
#pragma once

#include <QLineEdit>
#include <QPointer>

#include "toolkit/soui/SWindow.h"



namespace SOUI {

// Pressing and dragging moves the host window.
class SCaption : public SWindow {
 public:
  static LPCWSTR GetClassName() { return L"caption"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  bool IsDragArea() const override { return true; }
};

class SStatic : public SWindow {
 public:
  SStatic();
  static LPCWSTR GetClassName() { return L"text"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  void OnPaint(IRenderTarget* rt) override;
  CSize GetDesiredSize(int maxWidth) override;
  bool ShrinksToParent() const override { return true; }
};

class SLink : public SStatic {
 public:
  SLink();
  static LPCWSTR GetClassName() { return L"link"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  void OnClick() override { FireCommand(); }
  void OnPaint(IRenderTarget* rt) override;
  bool OnKeyDown(UINT vk) override;
};

class SImageWnd : public SWindow {
 public:
  SImageWnd();
  ~SImageWnd() override;
  static LPCWSTR GetClassName() { return L"img"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  // Shows `bmp` (kept with AddRef) in place of the skin, as large as the window holds it
  // without changing its shape, centred; the filter level is accepted for the program's sake
  // and changes nothing.
  BOOL SetImage(IBitmap* bmp, int filterLevel = 0);
  IBitmap* GetImage() const { return image_; }
  void OnPaint(IRenderTarget* rt) override;
  CSize GetDesiredSize(int maxWidth) override;

 private:
  IBitmap* image_ = nullptr;
};

class SImageButton : public SWindow {
 public:
  SImageButton();
  static LPCWSTR GetClassName() { return L"imgbtn"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  void OnPaint(IRenderTarget* rt) override;
  CSize GetDesiredSize(int maxWidth) override;
  void OnClick() override { FireCommand(); }
  bool OnKeyDown(UINT vk) override;
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;
};

class SCheckBox : public SWindow {
 public:
  SCheckBox();
  static LPCWSTR GetClassName() { return L"check"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  void OnPaint(IRenderTarget* rt) override;
  CSize GetDesiredSize(int maxWidth) override;
  void OnClick() override;
  bool OnKeyDown(UINT vk) override;
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;
};

// Radios with the same parent form one group: checking one unchecks the others.
class SRadioBox : public SCheckBox {
 public:
  static LPCWSTR GetClassName() { return L"radio"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  void SetCheck(BOOL checked) override;
  void OnClick() override;
};

// A QLineEdit placed over the windowless tree.
class SEdit : public SWindow {
 public:
  SEdit();
  ~SEdit() override;
  static LPCWSTR GetClassName() { return L"edit"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  SStringW GetWindowText() override;
  void SetWindowText(LPCWSTR text) override;
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) override;
  void OnHostLayout(SHostWnd* host) override;
  void OnPaint(IRenderTarget* rt) override;
  void SetReadOnly(bool ro);
  QLineEdit* NativeEdit() const { return edit_; }

 private:
  void ApplyLook();
  void OnTextChanged();

  QPointer<QLineEdit> edit_;
  SHostWnd* editHost_ = nullptr;
  DWORD eventMask_ = 0;
  SStringW cueText_;
  QColor colorCue_{0xa0, 0xa0, 0xa0};
  bool readOnly_ = false;
  bool password_ = false;
  int maxBuf_ = 32767;
};

// Two skins: the background, and the position skin drawn over the filled share.
class SProgress : public SWindow {
 public:
  SProgress();
  static LPCWSTR GetClassName() { return L"progress"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  void OnPaint(IRenderTarget* rt) override;
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;
  BOOL SetValue(int value);
  int GetValue() const { return value_; }
  void SetRange(int min, int max);
  void GetRange(int* min, int* max) const;

 private:
  ISkinObj* bkgndSkin_ = nullptr;
  ISkinObj* posSkin_ = nullptr;
  int value_ = 0, min_ = 0, max_ = 100;
  bool vertical_ = false;
};

// Shows the slices of its skin one after another. Started, its timer runs only while it is
// really shown (not on a hidden page, a hidden tab page or a panel waiting for reuse).
class SAnimateImgWnd : public SWindow {
 public:
  SAnimateImgWnd();
  static LPCWSTR GetClassName() { return L"animateimg"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  void OnPaint(IRenderTarget* rt) override;
  CSize GetDesiredSize(int maxWidth) override;
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;
  void Start();
  void Stop();
  bool IsPlaying() const { return playing_; }
  // Whether its timer runs now: playing and shown.
  bool IsTicking() const { return ticking_; }
  int CurrentFrame() const { return frame_; }
  void OnTimer(char id) override;
  void OnShowChanged() override;

 private:
  void SyncTimer();

  int speed_ = 50;
  bool autoStart_ = true;
  bool playing_ = false;
  bool ticking_ = false;
  int frame_ = 0;
};

class SLine : public SWindow {
 public:
  SLine();
  static LPCWSTR GetClassName() { return L"line"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  void OnPaint(IRenderTarget* rt) override;
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;

 private:
  int size_ = 1;
  Qt::PenStyle style_ = Qt::SolidLine;
  QColor color_{0, 0, 0};
  int mode_ = -1;  // -1 along the longer side, 0 horizontal, 1 vertical
};

class STabPage : public SWindow {
 public:
  static LPCWSTR GetClassName() { return L"page"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;
  const SStringW& GetTitle() const { return title_; }

 private:
  SStringW title_;
};

// Pages of which one shows; no strip is drawn when tabHeight is 0.
class STabCtrl : public SWindow {
 public:
  static LPCWSTR GetClassName() { return L"tabctrl"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  BOOL CreateChildren(pugi::xml_node node) override;
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;
  // False for an index outside the pages.
  BOOL SetCurSel(int index);
  int GetCurSel() const { return curSel_; }
  size_t GetItemCount() const;
  STabPage* GetItem(int index) const;
  void UpdateChildrenPosition() override;
  void OnPaint(IRenderTarget* rt) override;
  SWindow* HitTest(CPoint pt) override;
  void OnLButtonDown(CPoint pt) override;

 private:
  CRect PageRect();
  int curSel_ = 0;
  int tabHeight_ = 30;
  int tabWidth_ = 80;
  int animateSteps_ = 0;
};

}  // namespace SOUI
