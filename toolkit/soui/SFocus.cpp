#include "toolkit/soui/SFocus.h"

#include <QGuiApplication>

#include <algorithm>
#include <string>

#include "toolkit/soui/SControls.h"
#include "toolkit/soui/SHostWnd.h"
#include "toolkit/soui/SListView.h"

namespace SOUI {
namespace {

SWindow* Up(SWindow* w) {
  if (SWindow* p = w->GetParent()) return p;
  if (auto* panel = dynamic_cast<SItemPanel*>(w)) return panel->GetListView();
  return nullptr;
}

bool IsLeafStop(SWindow* w) {
  return dynamic_cast<SImageButton*>(w) || dynamic_cast<SCheckBox*>(w) || dynamic_cast<SEdit*>(w) ||
         dynamic_cast<SLink*>(w);
}

void CollectStops(SWindow* w, std::vector<SWindow*>* out);

// The stops inside one row, in tree order.
std::vector<SWindow*> RowStops(SItemPanel* panel) {
  if (panel->layoutDirty) {
    panel->UpdateChildrenPosition();
    panel->layoutDirty = false;
  }
  std::vector<SWindow*> out;
  for (SWindow* c : panel->Children()) CollectStops(c, &out);
  return out;
}

// A list whose rows hold one control each (the category column) is one stop: the row holding
// the focus, else the checked one, else the first shown. Rows of several controls are walked.
void CollectListStops(SListView* list, std::vector<SWindow*>* out) {
  const std::vector<SItemPanel*> panels = list->ShownPanels();
  std::vector<std::vector<SWindow*>> rows;
  bool several = false;
  for (SItemPanel* p : panels) {
    rows.push_back(RowStops(p));
    several = several || rows.back().size() > 1;
  }
  const bool any = std::any_of(rows.begin(), rows.end(), [](const auto& r) { return !r.empty(); });
  if (!any) {
    if (IsFocusStop(list)) out->push_back(list);
    return;
  }
  if (several) {
    for (const auto& r : rows) out->insert(out->end(), r.begin(), r.end());
    return;
  }
  SWindow* pick = nullptr;
  SWindow* focus = list->GetContainer() ? list->GetContainer()->GetFocus() : nullptr;
  for (const auto& r : rows)
    if (!r.empty() && r.front() == focus) pick = focus;
  for (const auto& r : rows)
    if (!pick && !r.empty() && r.front()->IsChecked()) pick = r.front();
  for (const auto& r : rows)
    if (!pick && !r.empty()) pick = r.front();
  out->push_back(pick);
}

void CollectStops(SWindow* w, std::vector<SWindow*>* out) {
  if (!w->IsVisible() || w->IsDisabled()) return;
  if (auto* list = dynamic_cast<SListView*>(w)) {
    CollectListStops(list, out);
    return;
  }
  if (IsFocusStop(w)) out->push_back(w);
  if (IsLeafStop(w)) return;
  for (SWindow* c : w->Children()) CollectStops(c, out);
}

// Where a stop goes in the host's order: the first pattern it or a window above it matches.
// "name" matches exactly, "prefix*" by its start, "*" everything no other pattern takes.
size_t Rank(SWindow* stop, const std::vector<std::wstring>& order) {
  size_t rest = order.size();
  for (size_t i = 0; i < order.size(); ++i) {
    const std::wstring& pat = order[i];
    if (pat == L"*") {
      rest = i;
      continue;
    }
    const bool prefix = !pat.empty() && pat.back() == L'*';
    const std::wstring stem = prefix ? pat.substr(0, pat.size() - 1) : pat;
    for (SWindow* w = stop; w; w = Up(w)) {
      const std::wstring name = w->GetName();
      if (prefix ? name.rfind(stem, 0) == 0 : name == stem) return i;
    }
  }
  return rest;
}

bool InCaption(SWindow* w) {
  for (; w; w = Up(w))
    if (dynamic_cast<SCaption*>(w)) return true;
  return false;
}

// The row of a list `w` lies in, with that list.
SItemPanel* RowOf(SWindow* w) { return w ? SItemPanel::FromChild(w) : nullptr; }

void Focus(SHostWnd* host, SWindow* w) {
  if (SItemPanel* row = RowOf(w)) row->GetListView()->EnsureVisible(row->GetItemIndex());
  host->SetFocusFromKeyboard(w);
}

// The panel showing row `index` of `list`, scrolled into view.
SItemPanel* ShowRow(SListView* list, int index) {
  list->EnsureVisible(index);
  return list->GetPanel(index);
}

}  // namespace

short GetKeyState(int vk) {
  const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
  bool down = false;
  if (vk == static_cast<int>(VK_SHIFT)) down = m & Qt::ShiftModifier;
  else if (vk == static_cast<int>(VK_CONTROL)) down = m & Qt::ControlModifier;
  else if (vk == static_cast<int>(VK_MENU)) down = m & Qt::AltModifier;
  return down ? static_cast<short>(0x8000) : 0;
}

bool IsFocusStop(SWindow* w) {
  if (!w || !w->IsFocusable() || w->IsDisabled(true) || !w->IsReallyVisible()) return false;
  return !w->LaidOutRect().IsRectEmpty();
}

bool IsTabStop(SWindow* w) {
  auto* list = dynamic_cast<SListView*>(w);
  if (!list) return IsFocusStop(w);
  std::vector<SWindow*> stops;
  CollectListStops(list, &stops);
  return stops.size() == 1 && stops.front() == list;
}

std::vector<SWindow*> FocusChain(SHostWnd* host) {
  std::vector<SWindow*> stops;
  if (!host || !host->GetRoot()) return stops;
  host->EnsureLayout();
  CollectStops(host->GetRoot(), &stops);
  const std::vector<std::wstring>& order = host->GetFocusOrder();
  if (!order.empty()) {
    std::stable_sort(stops.begin(), stops.end(),
                     [&](SWindow* a, SWindow* b) { return Rank(a, order) < Rank(b, order); });
  } else {
    // The frame's own buttons (close, minimise) come after the window's content.
    std::stable_partition(stops.begin(), stops.end(), [](SWindow* w) { return !InCaption(w); });
  }
  return stops;
}

SWindow* MoveFocus(SHostWnd* host, bool forward) {
  const std::vector<SWindow*> chain = FocusChain(host);
  if (chain.empty()) return nullptr;
  SWindow* current = host->GetFocus();
  const auto at = std::find(chain.begin(), chain.end(), current);
  if (at == chain.end()) {
    Focus(host, forward ? chain.front() : chain.back());
    return host->GetFocus();
  }
  const size_t i = static_cast<size_t>(at - chain.begin());
  SWindow* next = forward ? chain[(i + 1) % chain.size()] : chain[(i + chain.size() - 1) % chain.size()];
  // Rows scrolled away are reached as the focus walks on from the last shown one.
  if (SItemPanel* row = RowOf(current)) {
    SListView* list = row->GetListView();
    SItemPanel* nextRow = RowOf(next);
    const bool leaves = !nextRow || nextRow->GetListView() != list;
    const int count = list->GetAdapter() ? list->GetAdapter()->getCount() : 0;
    const int step = forward ? 1 : -1;
    const int target = row->GetItemIndex() + step;
    const std::vector<SWindow*> own = RowStops(row);
    const bool severalPerRow = own.size() > 1;
    if (leaves && severalPerRow && target >= 0 && target < count) {
      if (SItemPanel* panel = ShowRow(list, target)) {
        const std::vector<SWindow*> stops = RowStops(panel);
        if (!stops.empty()) next = forward ? stops.front() : stops.back();
      }
    }
  }
  Focus(host, next);
  return host->GetFocus();
}

bool MoveFocusAcrossRows(SHostWnd* host, UINT vk) {
  if (vk != VK_UP && vk != VK_DOWN) return false;
  SWindow* current = host->GetFocus();
  SItemPanel* row = RowOf(current);
  if (!row) return false;
  SListView* list = row->GetListView();
  const int count = list->GetAdapter() ? list->GetAdapter()->getCount() : 0;
  const int target = row->GetItemIndex() + (vk == VK_DOWN ? 1 : -1);
  if (target < 0 || target >= count) return true;  // stays at the end
  const std::wstring name = current->GetName();
  const std::vector<SWindow*> before = RowStops(row);
  const size_t place = static_cast<size_t>(std::find(before.begin(), before.end(), current) - before.begin());
  SItemPanel* panel = ShowRow(list, target);
  if (!panel) return true;
  const std::vector<SWindow*> stops = RowStops(panel);
  if (stops.empty()) return true;
  SWindow* next = nullptr;
  for (SWindow* s : stops)
    if (!next && !name.empty() && name == s->GetName()) next = s;
  if (!next) next = stops[std::min(place, stops.size() - 1)];
  Focus(host, next);
  return true;
}

bool PressesOnKey(SWindow* w) {
  return dynamic_cast<SImageButton*>(w) || dynamic_cast<SCheckBox*>(w) || dynamic_cast<SLink*>(w);
}

}  // namespace SOUI
