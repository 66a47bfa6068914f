#include "views/SearchDropdownList.h"


#include "toolkit/soui/SApp.h"
#include "toolkit/soui/SSkin.h"

namespace SOUI {

namespace {

constexpr char kTickTimer = 3;
constexpr UINT kTickMs = 20;
// A fill is asked for once the text has rested this many ticks …
constexpr int kDebounceTicks = 15;
// … and no sooner than this many ticks after the previous fill.
constexpr int kCoolDownTicks = 50;

bool IsListKey(WPARAM vk) { return vk == VK_UP || vk == VK_DOWN || vk == VK_RETURN || vk == VK_ESCAPE; }

}  // namespace

// ---------------------------------------------------------------- the drop-down

SDropdownList_1::SDropdownList_1(SSearchDropdownList_1* owner) : SDropDownWnd(owner), box_(owner) {}

SDropdownList_1::~SDropdownList_1() = default;

BOOL SDropdownList_1::Create(pugi::xml_node node) {
  // Creating it tells the owner (the toolkit's drop-down does that).
  if (!CreateDropDown(box_->GetHostHwnd(), WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 0, 0)) return FALSE;
  if (node) {
    InitFromXml(node);
    list_ = FindChildByName2<SListView>(L"lv_dropdown_1");
    if (list_) {
      // The list's command and selection events then pass through the search box.
      list_->SetOwner(box_);
      list_->SetFocus();
    }
  }
  return TRUE;
}

CSize SDropdownList_1::GetDesiredSize() {
  const int height = list_ ? list_->GetItemLocator()->GetTotalHeight() : 0;
  return {box_->GetWindowRect().Width(), height + 2};
}

BOOL SDropdownList_1::PreTranslateMessage(MSG* pMsg) {
  if (SDropDownWnd::PreTranslateMessage(pMsg)) return TRUE;
  // A hidden or ended list takes no keys: Return typed before the suggestions show (or after
  // they went) stays with the window it was typed in, which runs the search.
  if (!IsVisibleNative() || IsEnded()) return FALSE;
  const bool listKey = (pMsg->message == WM_KEYDOWN || pMsg->message == WM_KEYUP) && IsListKey(pMsg->wParam);
  if (!listKey && pMsg->message != WM_MOUSEWHEEL) return FALSE;
  SendMessage(pMsg->message, pMsg->wParam, pMsg->lParam);
  return TRUE;
}

// ---------------------------------------------------------------- the search box

SSearchDropdownList_1::SSearchDropdownList_1() = default;

SSearchDropdownList_1::~SSearchDropdownList_1() {
  // Normally the host finishes its drop-downs before its tree goes; one still here must not
  // outlive its owner.
  if (SDropdownList_1* d = dropDown_) {
    destroying_ = true;
    d->Finish();
  }
}

BOOL SSearchDropdownList_1::CreateChildren(pugi::xml_node node) {
  if (!SWindow::CreateChildren(node)) return FALSE;
  edit_ = FindChildByName(L"edit_input_1");
  if (!edit_) return FALSE;
  edit_->SSendMessage(EM_SETEVENTMASK, 0, static_cast<LPARAM>(ENM_CHANGE));
  edit_->SubscribeEvent(EVT_RE_NOTIFY, Subscriber(&SSearchDropdownList_1::OnEditNotify, this));
  template_.reset();
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_element && IsOwnChildElement(c.name())) {
      template_.append_copy(c);
      break;
    }
  }
  return TRUE;
}

bool SSearchDropdownList_1::IsOwnChildElement(const char* tag) const { return ToLowerAscii(tag) == "popupstyle_1"; }

bool SSearchDropdownList_1::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  const std::string key = ToLowerAscii(name);
  if (key != "dropalign" && key != "maxdropheight") return SWindow::SetAttribute(name, value, loading);
  const std::optional<int> n = ParseInt(value);
  if (!n) {
    ReportBadValue(name, value);
    return false;
  }
  (key == "dropalign" ? dropAlign_ : maxDropHeight_) = *n;
  return true;
}

bool SSearchDropdownList_1::OnRelayEvent(EventArgs& e) {
  if (e.GetID() == EVT_CMD && e.nameFrom == L"lv_dropdown_1") {
    if (dropDown_) dropDown_->EndDropDown(1);
    return true;
  }
  return SWindow::OnRelayEvent(e);
}

bool SSearchDropdownList_1::OnEditNotify(EventArgs* e) {
  if (static_cast<EventRENotify*>(e)->iNotify != EN_CHANGE) return false;
  if (!dropDown_) {
    // Stays hidden until a fill answers that there is something to show.
    dropDown_ = new SDropdownList_1(this);
    dropDown_->Create(template_.first_child());
  }
  const SStringW text = edit_->GetWindowText();
  if (text != lastText_ && dropDown_) {
    lastText_ = text;
    changePending_ = true;
    ticksSinceChange_ = 0;
    StartTicking();
  }
  return false;
}

void SSearchDropdownList_1::OnTimer(char id) {
  if (id != kTickTimer) {
    SWindow::OnTimer(id);
    return;
  }
  if (changePending_ && ++ticksSinceChange_ > kDebounceTicks && !coolDown_) {
    ticksSinceFill_ = 0;
    lastFill_ = clock_();
    changePending_ = false;
    coolDown_ = true;
    if (dropDown_) RequestFill();
  }
  if (coolDown_ && ++ticksSinceFill_ > kCoolDownTicks) coolDown_ = false;
  if (!changePending_) StopTicking();
}

void SSearchDropdownList_1::StartTicking() {
  if (TickTimerPeriod() != 0) return;
  if (coolDown_) {
    // As if it had ticked on: the fill's own tick counts one.
    const long long ticks = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - lastFill_).count() /
                                static_cast<long long>(kTickMs) +
                            1;
    if (ticks > kCoolDownTicks) coolDown_ = false;
    else if (ticks > ticksSinceFill_) ticksSinceFill_ = static_cast<int>(ticks);
  }
  SetTimer(kTickTimer, kTickMs);
}

void SSearchDropdownList_1::StopTicking() {
  KillTimer(kTickTimer);
}

void SSearchDropdownList_1::SearchRan() {
  changePending_ = false;
  StopTicking();
  if (dropDown_) dropDown_->EndDropDown(2);
}

void SSearchDropdownList_1::RequestFill() {
  EventFillSearchDropdownList_1 e(this);
  e.keyText = lastText_;
  e.dropDown = dropDown_;
  FireEvent(e);
  if (!dropDown_) return;  // the handler's doing ended it already
  if (e.showPopup) PlaceDropDown();
  else dropDown_->EndDropDown(2);
}

CRect SSearchDropdownList_1::ScreenRect() {
  SHostWnd* host = GetHostWnd();
  CRect r = GetWindowRect();
  if (ISwndContainer* c = GetContainer()) {
    const CPoint o = c->GetContainerOrigin();
    r = CRect(r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y);
  }
  if (!host) return r;
  const CPoint topLeft = host->ClientToScreen({r.left, r.top});
  const CPoint bottomRight = host->ClientToScreen({r.right, r.bottom});
  return {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

void SSearchDropdownList_1::PlaceDropDown() {
  SHostWnd* host = GetHostWnd();
  if (!host || !dropDown_) return;
  const CRect r = ScreenRect();
  const CRect screen = host->GetMonitorRect();
  CSize size = dropDown_->GetDesiredSize();
  if (size.cy > maxDropHeight_) size.cy = maxDropHeight_;
  const int x = dropAlign_ == 0 ? r.left : r.right - size.cx;
  const int y = r.bottom + size.cy <= screen.bottom ? r.bottom : r.top - size.cy;
  dropDown_->SetWindowPos(HWND_TOPMOST, x + 10, y - 1, size.cx - 20, size.cy, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  dropDown_->SetCapture();
}

void SSearchDropdownList_1::OnCreateDropDown(SDropDownWnd*) {}

void SSearchDropdownList_1::OnDestroyDropDown(SDropDownWnd* dropDown) {
  // The drop-down is still whole here; it is freed once this returns. While the selected
  // event runs the box still holds it, so a text set by the handler opens no new list.
  auto* list = dynamic_cast<SDropdownList_1*>(dropDown);
  if (dropDown->GetExitCode() == 1 && !destroying_) {
    EventDropdownListSelected_1 e(this);
    e.dropDown = list;
    SListView* lv = list ? list->GetListView() : nullptr;
    e.selection = lv ? lv->GetSel() : -1;
    FireEvent(e);
  }
  if (dropDown_ == dropDown) dropDown_ = nullptr;
}

int SSearchDropdownList_1::TickTimerPeriod() const {
  return TimerPeriod(kTickTimer);
}

// ---------------------------------------------------------------- the suggestions

SDriverSearchAdapter::SDriverSearchAdapter(void* owner) : owner_(owner) {}

void SDriverSearchAdapter::AddSuggestion(const SStringW& text) { suggestions_.push_back(text); }

bool SDriverSearchAdapter::SuggestionAt(int index, SStringW* text) const {
  if (index < 0 || index >= static_cast<int>(suggestions_.size())) return false;
  *text = suggestions_[static_cast<size_t>(index)];
  return true;
}

int SDriverSearchAdapter::getCount() { return static_cast<int>(suggestions_.size()); }

void SDriverSearchAdapter::getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem->GetChildrenCount() == 0) pItem->InitFromXml(xmlTemplate);
  SStringW text;
  if (!SuggestionAt(position, &text)) return;
  if (SWindow* name = pItem->FindChildByName(L"device_name_item")) name->SetWindowText(text.c_str());
}

}  // namespace SOUI
