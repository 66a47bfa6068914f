#include "toolkit/soui/SControls.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>

#include <algorithm>

#include "toolkit/soui/SAccessible.h"
#include "toolkit/soui/SApp.h"
#include "toolkit/soui/QtKeys.h"
#include "toolkit/soui/SHostWnd.h"
#include "toolkit/soui/SSkin.h"
#include "toolkit/soui/STextLayout.h"

namespace SOUI {
namespace {

// QRect takes a width and a height, so its right() and bottom() lie one pixel inside the CRect's:
// left 10 and right 30 give a width of 20 and a right() of 29.
QRect ToQ(const CRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// A picture as large as fits the box without changing its shape, centred in it.
QRect FitPicture(const QRect& box, const QSize& picture) {
  // An empty picture has no shape to keep, so the box is returned unchanged.
  if (picture.isEmpty() || box.isEmpty()) return box;
  // A 200x100 picture in a 100x100 box becomes 100x50 and is then moved down by (100 - 50) / 2 =
  // 25 pixels.
  const QSize fitted = picture.scaled(box.size(), Qt::KeepAspectRatio);
  return QRect(box.left() + (box.width() - fitted.width()) / 2, box.top() + (box.height() - fitted.height()) / 2,
               fitted.width(), fitted.height());
}

// The qualified call goes straight to the base class. A plain w->SetAttribute would land in the
// override that called this helper and recurse without end. Despite the helper's name, the
// attribute may well be one that SWindow knows; the result is the base's answer.
bool ReportUnknown(SWindow* w, const std::string& name, const std::string& value, bool loading) {
  return w->SWindow::SetAttribute(name, value, loading);
}

}  // namespace

// ---------------------------------------------------------------- text and link

SStatic::SStatic() { msgTransparent_ = true; }

// Layers go from back to front: background colour, skin, text. A fully transparent background is
// not filled at all.
void SStatic::OnPaint(IRenderTarget* rt) {
  const QRect r = ToQ(rect_);
  if (colorBkgnd_.alpha()) rt->FillRect(r, colorBkgnd_);
  DrawSkin(rt, skin_, r, state_);
  DrawText(rt, r, text_);
}

CSize SStatic::GetDesiredSize(int maxWidth) {
  // Measured as the render target lays it out, so a natural-size text always fits its box; one
  // that shows nothing counts as none.
  const QString text = DisplayText(QString::fromStdWString(text_));
  if (text.isEmpty()) return SWindow::GetDesiredSize(maxWidth);
  const bool wrap = (textMode_ & DT_WORDBREAK) && !(textMode_ & DT_SINGLELINE);
  const QSize s = MeasureText(text, GetFont(), wrap ? std::max(maxWidth - 2 * marginX_, 1) : 0,
                              (textMode_ & DT_SINGLELINE) != 0);
  return {s.width() + 2 * marginX_ + 1, s.height() + 2 * marginY_};
}

SLink::SLink() {
  msgTransparent_ = false;
  focusable_ = true;
  handCursor_ = true;
}

void SLink::OnPaint(IRenderTarget* rt) { SStatic::OnPaint(rt); }

// ---------------------------------------------------------------- image

SImageWnd::SImageWnd() { msgTransparent_ = true; }

// Gives back the one reference that SetImage took.
SImageWnd::~SImageWnd() {
  if (image_) image_->Release();
}

// Shares ownership of the bitmap by holding a reference. Null removes the picture, after which
// OnPaint draws the skin instead.
BOOL SImageWnd::SetImage(IBitmap* bmp, int /*filterLevel*/) {
  // AddRef comes before Release because bmp may be the picture already held; releasing first could
  // destroy it.
  if (bmp) bmp->AddRef();
  if (image_) image_->Release();
  image_ = bmp;
  Invalidate();
  return TRUE;
}

void SImageWnd::OnPaint(IRenderTarget* rt) {
  const QRect r = ToQ(rect_);
  if (colorBkgnd_.alpha()) rt->FillRect(r, colorBkgnd_);
  // A picture that has been set takes the place of the skin. It keeps its proportions, so parts of
  // the rectangle may stay uncovered.
  if (image_) rt->DrawBitmap(FitPicture(r, QSize(image_->Width(), image_->Height())), image_,
                             QRect(0, 0, image_->Width(), image_->Height()), 255);
  else DrawSkin(rt, skin_, r, state_);
}

CSize SImageWnd::GetDesiredSize(int maxWidth) {
  if (image_) return {image_->Width(), image_->Height()};
  return SWindow::GetDesiredSize(maxWidth);
}

// ---------------------------------------------------------------- image button

SImageButton::SImageButton() {
  focusable_ = true;
  textMode_ = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
}

bool SImageButton::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  return ReportUnknown(this, name, value, loading);
}

void SImageButton::OnPaint(IRenderTarget* rt) {
  const QRect r = ToQ(rect_);
  if (colorBkgnd_.alpha()) rt->FillRect(r, colorBkgnd_);
  DrawSkin(rt, skin_, r, state_);
  if (!text_.empty()) DrawText(rt, r, text_);
}

CSize SImageButton::GetDesiredSize(int maxWidth) { return SWindow::GetDesiredSize(maxWidth); }

namespace {

// Space and Return press what the keyboard focused; after a click they do what they always did.
bool PressedByKey(SWindow* w, UINT vk) {
  if (vk != VK_SPACE && vk != VK_RETURN) return false;
  SHostWnd* host = w->GetHostWnd();
  if (!host || !host->FocusShownByKeyboard() || !w->IsFocused() || w->IsDisabled(true)) return false;
  w->OnClick();
  return true;
}

}  // namespace

bool SImageButton::OnKeyDown(UINT vk) { return PressedByKey(this, vk); }
bool SCheckBox::OnKeyDown(UINT vk) { return PressedByKey(this, vk); }
bool SLink::OnKeyDown(UINT vk) { return PressedByKey(this, vk); }

// ---------------------------------------------------------------- check box and radio

SCheckBox::SCheckBox() {
  focusable_ = true;
  textMode_ = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
}

bool SCheckBox::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  if (ToLowerAscii(name) == "checked") {
    auto b = ParseBool(value);
    if (!b) ReportBadValue(name, value);
    else SetCheck(*b);
    // A malformed value is reported, yet the attribute still counts as known because its name was
    // recognised.
    return true;
  }
  return ReportUnknown(this, name, value, loading);
}

// Draws the box at the left edge, centred vertically, with the text to its right. With a 16x16
// skin in a 100x20 control the box sits 2 pixels down and the text starts 20 pixels in. Without a
// skin the text still keeps its 4 pixel gap.
void SCheckBox::OnPaint(IRenderTarget* rt) {
  const QRect r = ToQ(rect_);
  if (colorBkgnd_.alpha()) rt->FillRect(r, colorBkgnd_);
  int boxW = 0;
  if (skin_) {
    const QSize s = skin_->GetSkinSize();
    boxW = std::min(s.width(), r.width());
    const int boxH = std::min(s.height(), r.height());
    const QRect box(r.left(), r.top() + (r.height() - boxH) / 2, boxW, boxH);
    skin_->Draw(rt, box, SkinStateIndex(state_, skin_->GetStates(), true));
  }
  if (!text_.empty()) DrawText(rt, r.adjusted(boxW + 4, 0, 0, 0), text_);
}

CSize SCheckBox::GetDesiredSize(int maxWidth) { return SWindow::GetDesiredSize(maxWidth); }

// A click changes the check (state-changed event) and is a command like any button's.
void SCheckBox::OnClick() {
  // The check changes before the command is fired, so a command handler already reads the new
  // state.
  SetCheck(!IsChecked());
  FireCommand();
}

// A radio group is the set of SRadioBox children of one parent. Checking one first clears the
// check of the others; unchecking leaves the siblings alone.
void SRadioBox::SetCheck(BOOL checked) {
  if (checked && parent_) {
    for (SWindow* sibling : parent_->Children())
      if (sibling != this && dynamic_cast<SRadioBox*>(sibling) && sibling->IsChecked())
        sibling->ModifyState(0, WndState_Check);
  }
  SCheckBox::SetCheck(checked);
}

// Clicking a radio that is already checked does not clear it, but the command is fired all the
// same.
void SRadioBox::OnClick() {
  if (!IsChecked()) SetCheck(TRUE);
  FireCommand();
}

// ---------------------------------------------------------------- edit

namespace {

// The native edit. A key has been through the host's filters and message map already
// (EditKeyFilter); one it leaves goes on to the toolkit's own handling from here instead of
// propagating to the host widget, which would deliver it to the filters and the map again.
class NativeLineEdit : public QLineEdit {
 public:
  NativeLineEdit(SEdit* owner, QWidget* parent) : QLineEdit(parent), owner_(owner) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    QPointer<QLineEdit> alive(this);
    QLineEdit::keyPressEvent(e);
    if (!alive || e->isAccepted()) return;
    e->accept();
    const UINT vk = VirtualKeyOfQtKey(e->key());
    if (SHostWnd* host = vk ? owner_->GetHostWnd() : nullptr) host->DefWindowProc(WM_KEYDOWN, vk, 1);
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    QLineEdit::keyReleaseEvent(e);
    e->accept();
  }
  // A click or Tab into the native edit makes the edit the window's focus too.
  void focusInEvent(QFocusEvent* e) override {
    QLineEdit::focusInEvent(e);
    owner_->SetFocus();
  }

 private:
  // Not owned. SEdit deletes this widget in its destructor, so the pointer holds for as long as
  // the widget lives.
  SEdit* owner_;
};

// Keys typed into the edit reach the host first, as WM_KEYDOWN does on Windows.
class EditKeyFilter : public QObject {
 public:
  EditKeyFilter(SEdit* edit, QObject* parent) : QObject(parent), edit_(edit) {}
  // Returning true swallows the key before the line edit sees it; false lets Qt deliver it. The
  // application's filters are asked first, then the host's message map.
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() != QEvent::KeyPress && ev->type() != QEvent::KeyRelease) return QObject::eventFilter(obj, ev);
    auto* key = static_cast<QKeyEvent*>(ev);
    const UINT vk = VirtualKeyOfQtKey(key->key());
    if (vk == 0) return false;
    SHostWnd* host = edit_->GetHostWnd();
    if (!host) return false;
    MSG msg{host->m_hWnd, ev->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP, vk, 1};
    if (auto* app = SApplication::getSingletonPtr())
      if (app->FilterMessage(&msg)) return true;
    // Releases are shown to the message filters only; the host's message map gets presses alone.
    if (ev->type() != QEvent::KeyPress) return false;
    // Starts this message as unhandled, so a mark left by an earlier one does not carry over.
    host->SetMsgHandled(FALSE);
    LRESULT r = 0;
    return host->ProcessWindowMessage(host->m_hWnd, WM_KEYDOWN, vk, 1, r) != FALSE;
  }

 private:
  SEdit* edit_;
};

}  // namespace

SEdit::SEdit() {
  focusable_ = true;
  colorText_ = QColor(0, 0, 0);
}

// The test is needed because the host widget is the edit's Qt parent and deletes its children when
// it goes.
SEdit::~SEdit() {
  if (edit_) delete edit_.data();
}

// Each path ends in ApplyLook, so a change made at run time reaches the native edit at once. While
// the layout loads there may be no native edit yet, and ApplyLook then returns without doing
// anything.
bool SEdit::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  const std::string key = ToLowerAscii(name);
  if (key == "cuetext") {
    cueText_ = LayoutText(value);
  } else if (key == "colorcuetext") {
    auto c = ParseColor(value);
    if (c) colorCue_ = *c;
    else ReportBadValue(name, value);
  } else if (key == "readonly") {
    auto b = ParseBool(value);
    if (b) readOnly_ = *b;
    else ReportBadValue(name, value);
  } else if (key == "password") {
    auto b = ParseBool(value);
    if (b) password_ = *b;
    else ReportBadValue(name, value);
  } else if (key == "maxbuf") {
    auto n = ParseInt(value);
    // Larger limits are cut to 32767, so 100000 is stored as 32767; zero and negative numbers are
    // reported and the old limit stays.
    if (n && *n > 0) maxBuf_ = std::min(*n, 32767);
    else ReportBadValue(name, value);
  } else {
    // The base attributes include ones ApplyLook copies, such as colours, so it has to run after
    // them too.
    const bool known = ReportUnknown(this, name, value, loading);
    ApplyLook();
    return known;
  }
  ApplyLook();
  return true;
}

// The edit shows the display form; the text set stays what it gives back until the user
// changes what shows.
SStringW SEdit::GetWindowText() { return text_; }

void SEdit::SetWindowText(LPCWSTR text) {
  // text_ must be set before the native edit is filled: the textChanged handler compares the shown
  // text with the display form of text_, finds them equal and leaves the original untouched.
  text_ = text ? text : L"";
  // With a native edit the change event comes from its textChanged signal; firing it here as well
  // would announce one change twice. Without one there is no signal, so the event is raised
  // directly.
  if (edit_) edit_->setText(DisplayText(QString::fromStdWString(text_)));
  else if (eventMask_ & ENM_CHANGE) OnTextChanged();
}

void SEdit::SetReadOnly(bool ro) {
  readOnly_ = ro;
  ApplyLook();
}

LRESULT SEdit::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  // The previous mask is returned, so a caller can silence change events for a while and put the
  // mask back afterwards.
  if (msg == EM_SETEVENTMASK) {
    const DWORD old = eventMask_;
    eventMask_ = static_cast<DWORD>(lp);
    handled = TRUE;
    return static_cast<LRESULT>(old);
  }
  if (msg == EM_GETEVENTMASK) {
    handled = TRUE;
    return static_cast<LRESULT>(eventMask_);
  }
  return SWindow::HandleMessage(msg, wp, lp, handled);
}

// Changes made by the user and by SetWindowText both end here, and the event mask decides whether
// anyone is told.
void SEdit::OnTextChanged() {
  if (!(eventMask_ & ENM_CHANGE)) return;
  EventRENotify e(this);
  e.iNotify = EN_CHANGE;
  FireEvent(e);
}

// Copies all look settings at once, so it can be called after any of them changes, in any order
// and repeatedly.
void SEdit::ApplyLook() {
  if (!edit_) return;
  edit_->setFont(GetFont());
  edit_->setReadOnly(readOnly_);
  edit_->setEchoMode(password_ ? QLineEdit::Password : QLineEdit::Normal);
  // QLineEdit cuts text that is longer than the limit.
  edit_->setMaxLength(maxBuf_);
  edit_->setPlaceholderText(QString::fromStdWString(cueText_));
  edit_->setFrame(false);
  QPalette pal = edit_->palette();
  pal.setColor(QPalette::Text, colorText_);
  pal.setColor(QPalette::PlaceholderText, colorCue_);
  // Without a background colour the edit is made see-through, here and in the two attribute calls
  // below, so the skin drawn by OnPaint shows behind the text.
  pal.setColor(QPalette::Base, colorBkgnd_.alpha() ? colorBkgnd_ : QColor(0, 0, 0, 0));
  edit_->setPalette(pal);
  edit_->setAutoFillBackground(colorBkgnd_.alpha() != 0);
  edit_->setAttribute(Qt::WA_TranslucentBackground, colorBkgnd_.alpha() == 0);
  Qt::Alignment a = Qt::AlignVCenter;
  // DT_CENTER wins when DT_RIGHT is set as well.
  a |= (textMode_ & DT_CENTER) ? Qt::AlignHCenter : (textMode_ & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  edit_->setAlignment(a);
}

// Creates the native edit on the first layout that has a host widget, since it needs one as its
// parent, and places it on every later call.
void SEdit::OnHostLayout(SHostWnd* host) {
  QWidget* parentWidget = host ? host->Widget() : nullptr;
  if (!parentWidget) return;
  // The widget is a child of one host's widget, so a control that has moved to another host gets a
  // new one. The text survives because it is kept in text_.
  if (!edit_ || editHost_ != host) {
    if (edit_) delete edit_.data();
    edit_ = new NativeLineEdit(this, parentWidget);
    editHost_ = host;
    // The window keeps the keyboard focus until the edit is clicked or tabbed into: no caret
    // blinks (and wakes the program twice a second) in an edit nobody chose.
    if (!parentWidget->focusWidget()) parentWidget->setFocus(Qt::OtherFocusReason);
    // Filled before the signal is connected, so showing the initial text raises no change event.
    edit_->setText(DisplayText(QString::fromStdWString(text_)));
    // The filter is a child of the edit and is destroyed with it.
    edit_->installEventFilter(new EditKeyFilter(this, edit_));
    QObject::connect(edit_.data(), &QLineEdit::textChanged, [this](const QString& t) {
      // What shows may differ from text_ because of DisplayText. text_ is replaced only when the
      // shown text is no longer its display form, which means somebody edited it.
      if (t != DisplayText(QString::fromStdWString(text_))) text_ = t.toStdWString();
      OnTextChanged();
    });
    ApplyLook();
  }
  // Edits inside item panels are not placed: they live in their panel's coordinates.
  const bool shown = IsVisible(true) && dynamic_cast<SHostWnd*>(GetContainer()) != nullptr;
  const CRect r = rect_;
  // A rectangle turned inside out by a cramped layout is given size 0 and is hidden by the next
  // line.
  edit_->setGeometry(r.left, r.top, std::max(r.Width(), 0), std::max(r.Height(), 0));
  edit_->setVisible(shown && !r.IsRectEmpty());
}

// Draws only the skin; the text, caret and background colour belong to the native edit lying on
// top.
void SEdit::OnPaint(IRenderTarget* rt) {
  const QRect r = ToQ(rect_);
  DrawSkin(rt, skin_, r, state_);
}

// ---------------------------------------------------------------- progress

SProgress::SProgress() { msgTransparent_ = true; }

bool SProgress::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  const std::string key = ToLowerAscii(name);
  auto* app = SApplication::getSingletonPtr();
  // An empty value clears the skin silently; an unknown name clears it too, but is reported.
  auto skin = [&](ISkinObj** slot) {
    *slot = value.empty() || !app ? nullptr : app->GetSkin(value);
    if (!*slot && !value.empty() && app) app->Report("unknown skin " + value);
    Invalidate();
    return true;
  };
  // The number is not checked against the other bounds, because attributes come one at a time and
  // a value may arrive before its max. OnPaint limits the share it draws.
  auto number = [&](int* slot) {
    auto n = ParseInt(value);
    if (n) *slot = *n;
    else ReportBadValue(name, value);
    Invalidate();
    return true;
  };
  if (key == "bkgndskin") return skin(&bkgndSkin_);
  if (key == "posskin") return skin(&posSkin_);
  if (key == "value") return number(&value_);
  if (key == "min") return number(&min_);
  if (key == "max") return number(&max_);
  if (key == "vertical") {
    auto b = ParseBool(value);
    if (b) vertical_ = *b;
    return true;
  }
  return ReportUnknown(this, name, value, loading);
}

BOOL SProgress::SetValue(int value) {
  if (value < min_ || value > max_) return FALSE;
  const int old = value_;
  value_ = value;
  Invalidate();
  if (old != value) AccessibleValueChanged(this, value);
  return TRUE;
}

void SProgress::SetRange(int min, int max) {
  min_ = min;
  // A max below min is raised to min, which also keeps std::clamp valid, as it needs ordered
  // bounds. SetRange(10, 5) gives 10 to 10, a value of 10 and no position drawn.
  max_ = std::max(min, max);
  value_ = std::clamp(value_, min_, max_);
  Invalidate();
}

void SProgress::GetRange(int* min, int* max) const {
  if (min) *min = min_;
  if (max) *max = max_;
}

void SProgress::OnPaint(IRenderTarget* rt) {
  const QRect r = ToQ(rect_);
  if (bkgndSkin_) bkgndSkin_->Draw(rt, r, 0);
  // Equal bounds would make the division below divide by zero.
  if (!posSkin_ || max_ <= min_) return;
  // A value of 50 in 0 to 200 gives 0.25, which fills 100 pixels of a bar 400 wide.
  const double share = std::clamp(static_cast<double>(value_ - min_) / (max_ - min_), 0.0, 1.0);
  if (share <= 0) return;
  QRect filled = r;
  // A vertical bar fills from the bottom up. QRect's bottom() is the last row inside, hence the +
  // 1: with top 0, height 100 and a share of 0.25 the top becomes 99 + 1 - 25 = 75, leaving 25
  // rows.
  if (vertical_) filled.setTop(r.bottom() + 1 - static_cast<int>(r.height() * share));
  else filled.setWidth(static_cast<int>(r.width() * share));
  // The position skin is drawn at full size and clipped, so its artwork does not squeeze.
  rt->PushClipRect(filled);
  posSkin_->Draw(rt, r, 0);
  rt->PopClip();
}

// ---------------------------------------------------------------- animated image

SAnimateImgWnd::SAnimateImgWnd() { msgTransparent_ = true; }

bool SAnimateImgWnd::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  const std::string key = ToLowerAscii(name);
  if (key == "speed") {
    auto n = ParseInt(value);
    if (n && *n > 0 && *n <= 60000) speed_ = *n;
    else ReportBadValue(name, value);
    // A running timer is set again under the same id so that the new period takes effect.
    if (ticking_) SetTimer(1, static_cast<UINT>(speed_));
    return true;
  }
  if (key == "autostart") {
    auto b = ParseBool(value);
    if (b) autoStart_ = *b;
    else ReportBadValue(name, value);
    if (autoStart_) Start();
    else Stop();
    return true;
  }
  const bool known = ReportUnknown(this, name, value, loading);
  // autostart may be written before skin; Start did nothing then for want of a skin, so it is
  // tried again once the skin is there.
  if (key == "skin" && autoStart_ && !playing_) Start();
  return known;
}

// playing_ records that the animation should run, ticking_ that its timer does. They differ while
// the control is hidden. The frame is not reset, so playing goes on from where it stopped.
void SAnimateImgWnd::Start() {
  if (!skin_ || playing_) return;
  playing_ = true;
  SyncTimer();
}

void SAnimateImgWnd::Stop() {
  playing_ = false;
  SyncTimer();
}

// The one place that starts or stops the timer, called after anything its condition depends on may
// have changed. Comparing with ticking_ makes extra calls harmless, as a running timer is not
// restarted.
void SAnimateImgWnd::SyncTimer() {
  const bool want = playing_ && skin_ && IsReallyVisible();
  if (want == ticking_) return;
  ticking_ = want;
  if (want) SetTimer(1, static_cast<UINT>(speed_));
  else KillTimer(1);
}

void SAnimateImgWnd::OnTimer(char id) {
  if (id != 1 || !skin_) return;
  // Started before it was put where it lives (a hidden page): stop until it is shown.
  if (!IsReallyVisible()) {
    // This stops the timer but leaves playing_ set, so OnShowChanged can resume the animation.
    SyncTimer();
    return;
  }
  // Wraps after the last frame: with 4 states, 3 is followed by 0. The lower bound of 1 prevents a
  // modulo by zero for a skin that reports no states.
  frame_ = (frame_ + 1) % std::max(1, skin_->GetStates());
  Invalidate();
}

void SAnimateImgWnd::OnShowChanged() { SyncTimer(); }

void SAnimateImgWnd::OnPaint(IRenderTarget* rt) {
  if (skin_) skin_->Draw(rt, ToQ(rect_), frame_);
}

CSize SAnimateImgWnd::GetDesiredSize(int maxWidth) { return SWindow::GetDesiredSize(maxWidth); }

// ---------------------------------------------------------------- line

SLine::SLine() { msgTransparent_ = true; }

bool SLine::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  const std::string key = ToLowerAscii(name);
  if (key == "linesize") {
    auto n = ParseInt(value);
    if (n && *n >= 0 && *n <= 100) size_ = *n;
    else ReportBadValue(name, value);
    return true;
  }
  // The values are matched exactly as written, in lower case, unlike the attribute names.
  if (key == "linestyle") {
    if (value == "solid") style_ = Qt::SolidLine;
    else if (value == "dash") style_ = Qt::DashLine;
    else if (value == "dot") style_ = Qt::DotLine;
    else ReportBadValue(name, value);
    return true;
  }
  if (key == "colorline") {
    auto c = ParseColor(value);
    if (c) color_ = *c;
    else ReportBadValue(name, value);
    return true;
  }
  if (key == "mode") {
    if (value == "vertical") mode_ = 1;
    else if (value == "horizontal") mode_ = 0;
    else ReportBadValue(name, value);
    return true;
  }
  return ReportUnknown(this, name, value, loading);
}

// The line runs along the top or left edge of the rectangle, not through its middle. A size of 0
// draws nothing.
void SLine::OnPaint(IRenderTarget* rt) {
  if (size_ <= 0) return;
  const CRect r = rect_;
  // Until a mode is set the shape decides: a 2x100 rectangle gives a vertical line, a square one a
  // horizontal line.
  const bool vertical = mode_ == 1 || (mode_ < 0 && r.Height() > r.Width());
  if (vertical) {
    if (size_ == 1) rt->FillRect(QRect(r.left, r.top, 1, r.Height()), color_);
    else rt->DrawLine(QPoint(r.left, r.top), QPoint(r.left, r.bottom), color_, size_, style_);
  } else {
    if (size_ == 1 && style_ == Qt::SolidLine) rt->FillRect(QRect(r.left, r.top, r.Width(), 1), color_);
    else rt->DrawLine(QPoint(r.left, r.top), QPoint(r.right, r.top), color_, size_, style_);
  }
}

// ---------------------------------------------------------------- tab control

bool STabPage::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  if (ToLowerAscii(name) == "title") {
    // LayoutText lets the title be a reference to a string of the UI definition.
    title_ = LayoutText(value);
    return true;
  }
  return ReportUnknown(this, name, value, loading);
}

// Accepts only page elements; others are reported and skipped. A page that fails to load stays in
// the control and the remaining ones are still read, but the result is FALSE.
BOOL STabCtrl::CreateChildren(pugi::xml_node node) {
  SApplication* app = SApplication::getSingletonPtr();
  bool ok = true;
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    if (ToLowerAscii(c.name()) != "page") {
      if (app) app->Report(std::string("unknown element <") + c.name() + "> in tabctrl");
      continue;
    }
    auto* page = new STabPage();
    // Inserted before it is initialised, so the page already has its parent while its own content
    // loads.
    InsertChild(page);
    if (!page->InitFromXml(c)) ok = false;
  }
  // Applies the selection that SetAttribute may have stored before there were any pages.
  for (size_t i = 0; i < children_.size(); ++i)
    children_[i]->SetVisible(static_cast<int>(i) == curSel_, FALSE);
  RequestRelayout();
  return ok ? TRUE : FALSE;
}

bool STabCtrl::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  const std::string key = ToLowerAscii(name);
  auto number = [&](int* slot, int lo, int hi) {
    auto n = ParseInt(value);
    if (n && *n >= lo && *n <= hi) *slot = *n;
    else ReportBadValue(name, value);
    RequestRelayout();
    return true;
  };
  if (key == "cursel") {
    int sel = 0;
    number(&sel, 0, 1000);
    // Without pages there is no count to check the index against, so it is only remembered and
    // CreateChildren applies it.
    if (children_.empty()) curSel_ = sel;
    else SetCurSel(sel);
    return true;
  }
  if (key == "tabheight") return number(&tabHeight_, 0, 1000);
  if (key == "tabwidth") return number(&tabWidth_, 0, 1000);
  if (key == "animatesteps") return number(&animateSteps_, 0, 1000);
  return ReportUnknown(this, name, value, loading);
}

size_t STabCtrl::GetItemCount() const { return children_.size(); }

// Null for an index out of range and also for a child that is not an STabPage.
STabPage* STabCtrl::GetItem(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= children_.size()) return nullptr;
  return dynamic_cast<STabPage*>(children_[static_cast<size_t>(index)]);
}

// Visibility is set again even when the index is unchanged, but the event is fired only for a real
// change, and last, so its handlers find the new page already selected.
BOOL STabCtrl::SetCurSel(int index) {
  if (index < 0 || static_cast<size_t>(index) >= children_.size()) return FALSE;
  const int old = curSel_;
  curSel_ = index;
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->SetVisible(static_cast<int>(i) == index, FALSE);
  RequestRelayout();
  Invalidate();
  if (old != index) {
    EventTabSelChanged e(this);
    e.uOldSel = old;
    e.uNewSel = index;
    FireEvent(e);
  }
  return TRUE;
}

CRect STabCtrl::PageRect() {
  CRect r = rect_;
  r.DeflateRect(margin_);
  // A control lower than its tab strip gets an empty page area instead of an inverted one: bottom
  // 20 and tabHeight_ 30 give a top of 20.
  r.top = std::min(r.bottom, r.top + tabHeight_);
  return r;
}

void STabCtrl::UpdateChildrenPosition() {
  const CRect area = PageRect();
  for (SWindow* c : children_) {
    c->Move(area);
    // Hidden pages are moved but their content is not laid out. SetCurSel asks for a new layout,
    // which then covers the page just shown.
    if (c->IsVisible()) c->UpdateChildrenPosition();
  }
}

void STabCtrl::OnPaint(IRenderTarget* rt) {
  SWindow::OnPaint(rt);
  if (tabHeight_ <= 0) return;
  CRect client = rect_;
  client.DeflateRect(margin_);
  for (size_t i = 0; i < children_.size(); ++i) {
    // Tabs have equal widths and start at the left margin: with a tabWidth_ of 80 the third begins
    // 160 pixels in. OnLButtonDown reverses this sum, so the two must change together.
    const QRect tab(client.left + static_cast<int>(i) * tabWidth_, client.top, tabWidth_, tabHeight_);
    rt->FillRect(tab, static_cast<int>(i) == curSel_ ? QColor(255, 255, 255) : QColor(230, 230, 230));
    if (auto* page = GetItem(static_cast<int>(i)))
      rt->DrawText(tab, QString::fromStdWString(page->GetTitle()), GetFont(), colorText_,
                   DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
}

SWindow* STabCtrl::HitTest(CPoint pt) {
  if (!IsVisible() || !rect_.PtInRect(pt)) return nullptr;
  // The selected page's content is asked first and the tab strip after it.
  if (SWindow* page = GetItem(curSel_))
    if (SWindow* hit = page->HitTest(pt)) return hit;
  if (tabHeight_ > 0 && pt.y < rect_.top + margin_.top + tabHeight_) return this;
  // The page area itself takes no mouse: what lies below the tab control gets it.
  return nullptr;
}

void STabCtrl::OnLButtonDown(CPoint pt) {
  // Also guards the division below against a width of zero.
  if (tabHeight_ <= 0 || tabWidth_ <= 0) return;
  // With no margin and a tabWidth_ of 80, a click 170 pixels in gives index 2. Clicks to the right
  // of the last tab give an index that SetCurSel refuses.
  const int index = (pt.x - rect_.left - margin_.left) / tabWidth_;
  SetCurSel(index);
}

}  // namespace SOUI
