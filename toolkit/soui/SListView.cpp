/*
 * Implements a vertically scrolling list that shows an adapter's rows through item panels, keeping
 * panels only for the rows in view. Scrolling, layout, a new adapter and data changes all lead to
 * UpdateVisibleItems, which moves panels of departed rows to a pool, takes or creates panels for
 * arriving rows and has the adapter fill them from the XML template. Each panel is the root of its
 * own small window tree in row-relative coordinates, and it passes repaints, events, focus and
 * capture on to the list. Painting, hit testing and selection all work from visible_, the map from
 * row index to panel. The refilling_ and refillAgain_ flags keep a data change raised during a
 * fill from re-entering that fill.
 */
#include "toolkit/soui/SListView.h"

#include <algorithm>

#include <QApplication>

#include "toolkit/soui/SApp.h"
#include "toolkit/soui/SHostWnd.h"
#include "toolkit/soui/SSkin.h"

namespace SOUI {
namespace {

QRect ToQ(const CRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

// ---------------------------------------------------------------- adapters

void SAdapterBase::registerDataSetObserver(ILvDataSetObserver* observer) {
  // A second registration of the same observer is ignored, so one change does not reach it twice.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void SAdapterBase::unregisterDataSetObserver(ILvDataSetObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void SAdapterBase::notifyItemDataChanged(int position) {
  // By index, not a copy: this runs for every row refresh. An observer that leaves meanwhile
  // is simply not reached.
  for (size_t i = 0; i < observers_.size(); ++i) observers_[i]->onItemChanged(position);
}

void SAdapterBase::notifyDataSetChanged() {
  // The loop walks a snapshot, because onChanged may register or unregister observers and so alter
  // observers_ under the iteration.
  const auto copy = observers_;
  for (auto* o : copy) o->onChanged();
}

void SAdapterBase::notifyDataSetInvalidated() {
  const auto copy = observers_;
  for (auto* o : copy) o->onInvalidated();
}

// ---------------------------------------------------------------- item panel

SItemPanel::SItemPanel(SListView* list) : list_(list) { container_ = this; }

SItemPanel::~SItemPanel() {
  // Children go first, while the panel can still take their goodbyes as their container.
  DestroyAllChildren();
  container_ = nullptr;
}

bool SItemPanel::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  // The template's own attributes are the list view's business.
  const std::string key = ToLowerAscii(name);
  if (key == "itemheight" || key == "colornormal" || key == "colorhover" || key == "colorselected") return true;
  return SWindow::SetAttribute(name, value, loading);
}

// The search starts at w itself, so a panel passed in finds itself. A null w, or a window outside
// any row, gives nullptr.
SItemPanel* SItemPanel::FromChild(SWindow* w) {
  for (; w; w = w->GetParent())
    if (auto* p = dynamic_cast<SItemPanel*>(w)) return p;
  return nullptr;
}

void SItemPanel::OnPaint(IRenderTarget* rt) { SWindow::OnPaint(rt); }

// Index -1 marks a panel that stands for no row and waits in the pool. The new index is stored
// before the notification because IsRootShown reads it. Moving from one row to another, say 3 to
// 5, sends no show notification; going to or from -1 does.
void SItemPanel::SetItemIndex(int i) {
  const bool wasShown = index_ >= 0;
  index_ = i;
  if (wasShown != (i >= 0)) NotifyShowChanged();
}

bool SItemPanel::IsRootShown() const { return index_ >= 0 && list_->IsReallyVisible(); }

// The panel's own subscribers come first, then the list, unless the event does not bubble. While
// the event set is muted, as ApplyPanelState makes it, nothing goes out at all.
bool SItemPanel::FireEvent(EventArgs& e) {
  if (events_.isMuted()) return false;
  events_.FireEvent(e);
  if (!e.bubbleUp) return e.handled > 0;
  return list_->OnRelayEvent(e);
}

bool SItemPanel::OnRelayEvent(EventArgs& e) {
  if (!e.bubbleUp) return e.handled > 0;
  return list_->OnRelayEvent(e);
}

void SItemPanel::OnRedraw() {
  // A panel waiting in the pool, or in a list that is hidden (a page not shown), shows
  // nothing: its animations need no repaint. Showing the list again repaints it.
  if (IsRootShown()) list_->InvalidateRow(index_);
}
// The rectangle is relative to the panel; InvalidateRow shifts it to the row's place in the list.
void SItemPanel::OnRedrawRect(const CRect& r) {
  if (IsRootShown()) list_->InvalidateRow(index_, r);
}
void SItemPanel::OnRelayout() {
  // Laid out again before the list next draws or hit-tests it; only its own row moves.
  layoutDirty = true;
  if (IsRootShown()) list_->InvalidateRow(index_);
}
SHostWnd* SItemPanel::GetHostWnd() { return list_->GetHostWnd(); }
// The origin is worked out from the current row rectangle on each call, so scrolling moves a
// panel's children without touching their own rectangles. With a container origin of (10, 20) and
// a row at (5, 60), the result is (15, 80).
CPoint SItemPanel::GetContainerOrigin() {
  ISwndContainer* c = list_->GetContainer();
  CPoint o = c ? c->GetContainerOrigin() : CPoint{};
  const CRect r = list_->PanelRect(index_);
  return {o.x + r.left, o.y + r.top};
}
bool SItemPanel::OnFireEvent(EventArgs& e) { return list_->OnRelayEvent(e); }
// Capture and focus are held by the container around the list, so that rows and ordinary windows
// share one capture and one focus. The panel keeps no copy, and without a container these calls do
// nothing.
void SItemPanel::OnSetCapture(SWindow* w) {
  if (auto* c = list_->GetContainer()) c->OnSetCapture(w);
}
void SItemPanel::OnReleaseCapture(SWindow* w) {
  if (auto* c = list_->GetContainer()) c->OnReleaseCapture(w);
}
void SItemPanel::OnSetFocus(SWindow* w) {
  if (auto* c = list_->GetContainer()) c->OnSetFocus(w);
}
SWindow* SItemPanel::GetFocus() {
  auto* c = list_->GetContainer();
  return c ? c->GetFocus() : nullptr;
}
void SItemPanel::OnWindowGone(SWindow* w) {
  if (auto* c = list_->GetContainer()) c->OnWindowGone(w);
}

// ---------------------------------------------------------------- list view

SListView::SListView() { focusable_ = true; }

SListView::~SListView() {
  if (adapter_) {
    // Unregister before Release: that Release may drop the last reference, after which the adapter
    // can no longer be called.
    adapter_->unregisterDataSetObserver(this);
    adapter_->Release();
  }
  // Panels are not children of the list, so the base class will not delete them. Each one sits
  // either in visible_ or in pool_, not in both. They are deleted here, while the list's members
  // still exist, because a panel reaches its surroundings through list_.
  for (auto& [i, p] : visible_) delete p;
  for (auto* p : pool_) delete p;
}

bool SListView::IsOwnChildElement(const char* tag) const { return ToLowerAscii(tag) == "template"; }

BOOL SListView::CreateChildren(pugi::xml_node node) {
  SApplication* app = SApplication::getSingletonPtr();
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    if (ToLowerAscii(c.name()) != "template") {
      if (app) app->Report(std::string("unknown element <") + c.name() + "> in listview");
      continue;
    }
    template_.reset();
    // pugixml nodes belong to their document, so the template is copied into one the list owns.
    // Panels are built from it long after loading. A second template element replaces the first
    // one's content.
    template_.append_copy(c);
    for (auto a : c.attributes()) {
      const std::string key = ToLowerAscii(a.name());
      if (key == "itemheight") {
        auto n = ParseInt(a.value());
        // Zero is refused because itemHeight_ + divider_ is used as a divisor. The value is also
        // kept as the minimum, the height that automatic sizing starts from.
        if (n && *n > 0 && *n <= 10000) itemHeight_ = minItemHeight_ = *n;
        else ReportBadValue("template.itemHeight", a.value());
      } else if (key == "autoheight") {
        auto b = ParseBool(a.value());
        if (b) autoHeight_ = *b;
        else ReportBadValue("template.autoHeight", a.value());
      } else if (key == "colornormal" || key == "colorhover" || key == "colorselected") {
        auto col = ParseColor(a.value());
        if (!col) {
          ReportBadValue("template." + key, a.value());
          continue;
        }
        (key == "colornormal" ? colorNormal_ : key == "colorhover" ? colorHover_ : colorSelected_) = *col;
      } else if (key == "skin") {
        panelSkin_ = app ? app->GetSkin(a.value()) : nullptr;
        if (!panelSkin_ && app) app->Report(std::string("unknown skin ") + a.value());
      } else if (app) {
        app->Report(std::string("unknown attribute template.") + a.name());
      }
    }
    // Build one panel now so that the template's unknown names are reported at load time.
    if (app) {
      // The probe joins neither visible_ nor pool_ and is gone at the end of this block.
      SItemPanel probe(this);
      probe.CreateChildren(template_.first_child());
    }
  }
  return TRUE;
}

bool SListView::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  const std::string key = ToLowerAscii(name);
  // A bad value is reported and the old setting stays, but the attribute still counts as handled.
  auto boolFor = [&](bool* slot) {
    auto b = ParseBool(value);
    if (b) *slot = *b;
    else ReportBadValue(name, value);
    Invalidate();
    return true;
  };
  if (key == "dividersize") {
    auto n = ParseInt(value);
    if (n && *n >= 0 && *n <= 1000) divider_ = *n;
    else ReportBadValue(name, value);
    return true;
  }
  if (key == "vscrollbar") return boolFor(&vscroll_);
  if (key == "autovscroll") return boolFor(&autoVscroll_);
  if (key == "hscrollbar") {
    // The value is parsed so that a bad one is reported, then dropped: this list scrolls only
    // vertically.
    bool ignored = false;
    return boolFor(&ignored);
  }
  if (key == "sbwidth") {
    auto n = ParseInt(value);
    if (n && *n >= 0 && *n <= 100) sbWidth_ = *n;
    else ReportBadValue(name, value);
    return true;
  }
  if (key == "sbskin") {
    auto* app = SApplication::getSingletonPtr();
    sbSkin_ = app ? app->GetSkin(value) : nullptr;
    if (!sbSkin_ && app) app->Report("unknown skin " + value);
    return true;
  }
  return SWindow::SetAttribute(name, value, loading);
}

BOOL SListView::SetAdapter(ILvAdapter* adapter) {
  // The new adapter is referenced before the old one is released, so setting the same adapter
  // again cannot destroy it in between.
  if (adapter) adapter->AddRef();
  if (adapter_) {
    adapter_->unregisterDataSetObserver(this);
    adapter_->Release();
  }
  adapter_ = adapter;
  // Panels are kept and reused under the new adapter. Their children still hold the old content,
  // so getView has to set everything a row shows, not just what differs from the template.
  for (auto& [i, p] : visible_) {
    p->SetItemIndex(-1);
    pool_.push_back(p);
  }
  visible_.clear();
  scrollY_ = 0;
  sel_ = -1;
  hoverIndex_ = -1;
  // Registered before the first fill, so that a change raised from inside getView is noticed and
  // leads to another pass.
  if (adapter_) adapter_->registerDataSetObserver(this);
  UpdateVisibleItems(true);
  Invalidate();
  return TRUE;
}

void SListView::onChanged() {
  // The selection is an index, not an item: it does not follow rows that shift. With row 4
  // selected and the count falling from 5 to 4, it becomes -1, and no selection event is sent.
  if (adapter_ && sel_ >= adapter_->getCount()) sel_ = -1;
  UpdateVisibleItems(true);
  Invalidate();
}

void SListView::onInvalidated() { onChanged(); }

void SListView::onItemChanged(int position) {
  if (!adapter_ || position < 0 || position >= adapter_->getCount()) return;
  if (!IsReallyVisible()) {
    // Nobody sees the rows now; fill them once when the list shows again.
    refillWhenShown_ = true;
    return;
  }
  auto it = visible_.find(position);
  if (it == visible_.end()) return;  // scrolled away: filled when it comes into view
  // Reached when filling one row makes the adapter report another. The change is only noted here,
  // and the fill in progress picks it up at its end.
  if (refilling_) {
    refillAgain_ = true;
    return;
  }
  refilling_ = true;
  FillPanel(it->second, position);
  refilling_ = false;
  // The flag is left set so that UpdateVisibleItems refills all shown rows although it is called
  // with false. refilling_ must be cleared first, or that call would return at once.
  if (refillAgain_) {
    UpdateVisibleItems(false);
    Invalidate();
  } else {
    InvalidateRow(position);
  }
}

// Needs an adapter and a valid index. template_ is a document, so its first child is the template
// element itself. The dirty flag is cleared last, because changes made by getView can set it
// through OnRelayout.
void SListView::FillPanel(SItemPanel* panel, int index) {
  ++fills_;
  adapter_->getView(index, panel, template_.first_child());
  panel->UpdateChildrenPosition();
  panel->layoutDirty = false;
}

void SListView::OnShowChanged() {
  const bool shown = IsReallyVisible();
  if (shown && refillWhenShown_) {
    refillWhenShown_ = false;
    UpdateVisibleItems(true);
    Invalidate();
  }
  // The panels are no children of the list: tell their trees themselves.
  for (auto& [i, panel] : visible_) panel->NotifyShowChanged();
}

void SListView::InvalidateRow(int index) {
  const CRect row = PanelRect(index);
  InvalidateRow(index, CRect(0, 0, row.Width(), row.Height()));
}

void SListView::InvalidateRow(int index, const CRect& part) {
  // Pooled panels carry index -1 and have no place on screen.
  if (index < 0) return;
  CRect client = rect_;
  client.DeflateRect(margin_);
  const CRect row = PanelRect(index);
  // Rows are drawn clipped to the row and to the list's client area.
  const CRect r(std::max({row.left + part.left, row.left, client.left}),
                std::max({row.top + part.top, row.top, client.top}),
                std::min({row.left + part.right, row.right, client.right}),
                std::min({row.top + part.bottom, row.bottom, client.bottom}));
  InvalidateRect(r);
}

int SListView::GetTotalHeight() {
  const int n = adapter_ ? adapter_->getCount() : 0;
  if (n <= 0) return 0;
  // Dividers lie between rows, with none after the last: three rows of 20 with dividers of 2 take
  // 64.
  return n * itemHeight_ + (n - 1) * divider_;
}

int SListView::Item2Position(int index) { return index * (itemHeight_ + divider_); }

// Takes y in content coordinates, with the scroll offset already added. For rows of 20 and
// dividers of 2, y = 45 gives row 2, while y = 43 lies 21 below the top of row 1, on the divider,
// and gives -1.
int SListView::Position2Item(int y) {
  if (y < 0) return -1;
  const int n = adapter_ ? adapter_->getCount() : 0;
  const int i = y / (itemHeight_ + divider_);
  if (i >= n) return -1;
  // A point on a divider belongs to no row.
  if (y - Item2Position(i) >= itemHeight_) return -1;
  return i;
}

int SListView::GetItemHeight(int) { return itemHeight_; }

int SListView::ViewHeight() {
  CRect c = rect_;
  c.DeflateRect(margin_);
  return std::max(0, c.Height());
}

int SListView::MaxScroll() { return std::max(0, GetTotalHeight() - ViewHeight()); }

// With autoVscroll_ off, the bar shows even when there is nothing to scroll.
bool SListView::ShowScrollBar() { return vscroll_ && (!autoVscroll_ || GetTotalHeight() > ViewHeight()); }

CRect SListView::ScrollBarRect() {
  CRect c = rect_;
  c.DeflateRect(margin_);
  return CRect(c.right - sbWidth_, c.top, c.right, c.bottom);
}

CRect SListView::ThumbRect() {
  const CRect bar = ScrollBarRect();
  const int total = std::max(1, GetTotalHeight());
  const int view = ViewHeight();
  // The thumb takes the share of the bar that the view takes of the content, but at least 20. The
  // inner min keeps the lower bound from passing the upper one on a very short bar, as std::clamp
  // requires. A view and bar of 100 over content of 400 give a thumb of 25.
  const int h = std::clamp(view * bar.Height() / total, std::min(20, bar.Height()), bar.Height());
  const int range = bar.Height() - h;
  const int max = MaxScroll();
  // The scroll range is mapped onto the space the thumb leaves free: with a range of 75 and a
  // maximum of 300, scroll 150 puts the thumb 37 below the top. The product is taken in 64 bits so
  // that long lists do not overflow it.
  const int top = bar.top + (max > 0 ? static_cast<int>(static_cast<long long>(scrollY_) * range / max) : 0);
  return CRect(bar.left, top, bar.right, top + h);
}

// The result shares the coordinates of rect_ and is not clipped, so a row scrolled out of view
// lies partly or wholly outside the client area. The width leaves room for the scroll bar.
CRect SListView::PanelRect(int index) {
  CRect c = rect_;
  c.DeflateRect(margin_);
  const int width = c.Width() - (ShowScrollBar() ? sbWidth_ : 0);
  const int top = c.top + Item2Position(index) - scrollY_;
  return CRect(c.left, top, c.left + std::max(0, width), top + itemHeight_);
}

void SListView::ApplyPanelState(SItemPanel* panel, int index) {
  DWORD state = 0;
  if (index == sel_) state |= WndState_Check;
  if (index == hoverIndex_) state |= WndState_Hover;
  // The panel's own state only colours it; no state events for rows.
  panel->GetEventSet()->setMutedState(true);
  // The second argument clears whichever of the two flags does not apply, so a reused panel sheds
  // the look of its former row.
  panel->ModifyState(state, (WndState_Check | WndState_Hover) & ~state, false);
  panel->GetEventSet()->setMutedState(false);
}

// Brings visible_ in line with the scroll position, size and row count. With refill, rows already
// shown go through getView again; without it, only newly shown rows do and the rest are just laid
// out.
void SListView::UpdateVisibleItems(bool refill) {
  if (refilling_) {
    // A row's filling changed the data again: fill once more when this pass ends.
    refillAgain_ = refillAgain_ || refill;
    return;
  }
  refilling_ = true;
  // A full refill also covers the changes put off while the list was hidden.
  if (refill) refillWhenShown_ = false;
  do {
    const bool fillAll = refill || refillAgain_;
    refillAgain_ = false;
    // Read anew on each pass, since getView may have changed the data. The loop repeats while
    // passes report changes, so getView has to settle.
    const int count = adapter_ ? adapter_->getCount() : 0;
    scrollY_ = std::clamp(scrollY_, 0, MaxScroll());
    // This empty range holds when there are no rows or no height; it sends all panels to the pool.
    int first = 0, last = -1;
    if (count > 0 && ViewHeight() > 0) {
      first = std::max(0, scrollY_ / (itemHeight_ + divider_));
      // The -1 keeps out a row that begins just below the view. For rows of 20 with dividers of 2,
      // scroll 30 and a view of 50, first is 30 / 22 = 1 and last is 79 / 22 = 3.
      last = std::min(count - 1, (scrollY_ + ViewHeight() - 1) / (itemHeight_ + divider_));
    }
    // Departing rows are pooled before new ones are served, so a short scroll reuses the panels it
    // has just freed.
    for (auto it = visible_.begin(); it != visible_.end();) {
      if (it->first < first || it->first > last) {
        it->second->SetItemIndex(-1);
        pool_.push_back(it->second);
        it = visible_.erase(it);
      } else {
        ++it;
      }
    }
    for (int i = first; i <= last; ++i) {
      auto it = visible_.find(i);
      const bool fresh = it == visible_.end();
      SItemPanel* panel = nullptr;
      if (fresh) {
        if (!pool_.empty()) {
          panel = pool_.back();
          pool_.pop_back();
        } else {
          panel = new SItemPanel(this);
          ++created_;
        }
        // Entered before it is filled, so that a lookup made during getView already finds this
        // row.
        visible_[i] = panel;
      } else {
        panel = it->second;
      }
      // Must precede the fill: the panel's origin and whether it counts as shown both depend on
      // its index.
      panel->SetItemIndex(i);
      const CRect r = PanelRect(i);
      // A panel's own rectangle starts at (0, 0); painting and hit testing add the row's position.
      panel->Move(CRect(0, 0, r.Width(), r.Height()));
      ApplyPanelState(panel, i);
      if (fresh || fillAll) {
        FillPanel(panel, i);
      } else {
        panel->UpdateChildrenPosition();
        panel->layoutDirty = false;
      }
    }
  } while (refillAgain_);
  // Cleared before heights are fitted, as the further pass below would otherwise return at once.
  refilling_ = false;
  // Rows that follow their content: a new height changes which rows show. Once more is
  // enough; the rows it brings in are measured on the next pass.
  if (FitRowsToContent()) {
    UpdateVisibleItems(false);
    FitRowsToContent();
  }
}

namespace {

// How far down the content of `w` reaches: the boxes placed from the top, not those that
// only fill or follow their parent.
int ContentBottom(SWindow* w, int top) {
  int bottom = top;
  for (SWindow* c : w->Children()) {
    if (!c->IsVisible()) continue;
    const SwndLayout& l = c->GetLayout();
    // The bottom of such a box reflects the current row height. Counting it would feed that height
    // back into its own measurement, and rows could not shrink again. Its children are still
    // measured.
    const bool followsParent = l.count == 0 || (l.count == 4 && l.items[3].kind == PosItem::Far);
    const CRect r = c->LaidOutRect();
    if (!followsParent) bottom = std::max(bottom, r.bottom);
    bottom = std::max(bottom, ContentBottom(c, top));
  }
  return bottom;
}

}  // namespace

bool SListView::FitRowsToContent() {
  if (!autoHeight_ || visible_.empty()) return false;
  // Starting from the minimum rather than the current height lets rows shrink. With a minimum of
  // 24 and contents reaching 30 and 48, all rows become 48; once the taller one is gone they
  // return to 30. Only rows with panels are measured, so scrolling can change the common height.
  int want = minItemHeight_;
  for (auto& [i, panel] : visible_) want = std::max(want, ContentBottom(panel, 0));
  if (want == itemHeight_) return false;
  itemHeight_ = want;
  // The panels take the new height; their content stays where it was laid out.
  for (auto& [i, panel] : visible_) {
    const CRect r = PanelRect(i);
    panel->Move(CRect(0, 0, r.Width(), r.Height()));
    panel->UpdateChildrenPosition();
  }
  return true;
}

void SListView::UpdateChildrenPosition() {
  SWindow::UpdateChildrenPosition();
  // A new size can bring rows into view but does not change their data, so rows already shown are
  // not refilled.
  UpdateVisibleItems(false);
}

void SListView::OnHostLayout(SHostWnd* host) { SWindow::OnHostLayout(host); }

SItemPanel* SListView::GetPanel(int index) {
  // Panels follow the list's size: bring a pending layout up to date first.
  if (SHostWnd* h = GetHostWnd()) h->EnsureLayout();
  // Looked up after the layout, which may have given panels to other rows. A row out of view has
  // no panel and gives nullptr.
  auto it = visible_.find(index);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<SItemPanel*> SListView::ShownPanels() {
  if (SHostWnd* h = GetHostWnd()) h->EnsureLayout();
  // The vector is a copy, but the panels still belong to the list, and a later scroll may give
  // them to other rows.
  std::vector<SItemPanel*> panels;
  panels.reserve(visible_.size());
  for (auto& [row, panel] : visible_) panels.push_back(panel);
  return panels;
}

// An index of -1 clears the selection, and one out of range is ignored. The event goes out last
// and only on a real change, so handlers already see the new sel_. The view does not scroll; that
// is EnsureVisible's part.
void SListView::SetSel(int index, BOOL notify) {
  const int count = adapter_ ? adapter_->getCount() : 0;
  if (index < -1 || index >= count) return;
  const int old = sel_;
  sel_ = index;
  for (auto& [i, p] : visible_) ApplyPanelState(p, i);
  Invalidate();
  if (notify && old != index) {
    EventLVSelChanged e(this);
    e.iOldSel = old;
    e.iNewSel = index;
    FireEvent(e);
  }
}

// Scrolls by the least amount that shows the row. With rows of 20, dividers of 2, a view of 50 and
// scroll 0, row 3 spans 66 to 86, so the scroll becomes 36. A row fully in view moves nothing.
void SListView::EnsureVisible(int index) {
  if (index < 0) return;
  const int top = Item2Position(index);
  if (top < scrollY_) SetScrollPos(top);
  else if (top + itemHeight_ > scrollY_ + ViewHeight()) SetScrollPos(top + itemHeight_ - ViewHeight());
}

void SListView::SetScrollPos(int y) {
  const int clamped = std::clamp(y, 0, MaxScroll());
  if (clamped == scrollY_) return;
  scrollY_ = clamped;
  UpdateVisibleItems(false);
  Invalidate();
}

void SListView::OnPaint(IRenderTarget* rt) {
  SWindow::OnPaint(rt);
  CRect client = rect_;
  client.DeflateRect(margin_);
  rt->PushClipRect(ToQ(client));
  const QRect box = rt->GetClipBox();
  for (auto& [i, panel] : visible_) {
    const CRect r = PanelRect(i);
    if (!box.intersects(ToQ(r))) continue;  // a repaint of other rows
    // Layout put off by OnRelayout is done here, so several changes to a row between paints cost
    // one layout.
    if (panel->layoutDirty) {
      panel->UpdateChildrenPosition();
      panel->layoutDirty = false;
    }
    // Selection wins over hover, and a fully transparent colour counts as not set: a selected row
    // without a selection colour can still show the hover colour.
    QColor bk = colorNormal_;
    if (i == sel_ && colorSelected_.alpha()) bk = colorSelected_;
    else if (i == hoverIndex_ && colorHover_.alpha()) bk = colorHover_;
    if (bk.alpha()) rt->FillRect(ToQ(r), bk);
    if (panelSkin_) panelSkin_->Draw(rt, ToQ(r), SkinStateIndex(panel->GetState(), panelSkin_->GetStates(), false));
    // The panel draws in its own coordinates, so the origin moves to the row and back again before
    // the next one.
    rt->Translate(r.left, r.top);
    panel->Draw(rt);
    rt->Translate(-r.left, -r.top);
  }
  rt->PopClip();
  if (ShowScrollBar() && sbWidth_ > 0) {
    const CRect bar = ScrollBarRect();
    // A missing skin, or one of another kind, makes the cast null and leads to the plain grey bar.
    if (auto* sb = dynamic_cast<SSkinScrollbar*>(sbSkin_)) {
      sb->DrawPart(rt, ToQ(bar), SSkinScrollbar::Rail, 0);
      sb->DrawPart(rt, ToQ(ThumbRect()), SSkinScrollbar::Thumb, draggingThumb_ ? 2 : 0);
    } else {
      rt->FillRect(ToQ(bar), QColor(0xee, 0xee, 0xee));
      rt->FillRect(ToQ(ThumbRect()), QColor(0xc0, 0xc0, 0xc0));
    }
  }
}

// Dividers, margins and the scroll bar give nullptr. HitTest then answers with the list itself,
// which is how clicks on the bar reach OnLButtonDown.
SItemPanel* SListView::PanelAt(CPoint pt) {
  CRect client = rect_;
  client.DeflateRect(margin_);
  if (!client.PtInRect(pt)) return nullptr;
  if (ShowScrollBar() && ScrollBarRect().PtInRect(pt)) return nullptr;
  const int row = Position2Item(pt.y - client.top + scrollY_);
  return row < 0 ? nullptr : GetPanel(row);
}

SWindow* SListView::HitTest(CPoint pt) {
  if (!IsVisible() || !rect_.PtInRect(pt)) return nullptr;
  if (SItemPanel* panel = PanelAt(pt)) {
    if (panel->layoutDirty) {
      panel->UpdateChildrenPosition();
      panel->layoutDirty = false;
    }
    const CRect r = PanelRect(panel->GetItemIndex());
    CPoint local{pt.x - r.left, pt.y - r.top};
    // Children are asked from last to first, so where siblings overlap the later one gets the hit.
    // If none takes it, the panel itself does.
    for (auto it = panel->Children().rbegin(); it != panel->Children().rend(); ++it)
      if (SWindow* hit = (*it)->HitTest(local)) return hit;
    return panel;
  }
  return this;
}

void SListView::OnLButtonDown(CPoint pt) {
  SetFocus();
  if (ShowScrollBar() && ScrollBarRect().PtInRect(pt)) {
    const CRect thumb = ThumbRect();
    if (thumb.PtInRect(pt)) {
      draggingThumb_ = true;
      // Moves are measured from where the drag began, not from the last move, so rounding errors
      // do not add up.
      dragStartY_ = pt.y;
      dragStartScroll_ = scrollY_;
      SetCapture();
    } else {
      SetScrollPos(scrollY_ + (pt.y < thumb.top ? -ViewHeight() : ViewHeight()));
    }
  }
}

void SListView::OnLButtonUp(CPoint) {
  if (draggingThumb_) {
    draggingThumb_ = false;
    ReleaseCapture();
    Invalidate();
  }
}

void SListView::OnMouseMove(CPoint pt) {
  if (!draggingThumb_) return;
  const CRect bar = ScrollBarRect();
  const int range = bar.Height() - ThumbRect().Height();
  if (range <= 0) return;
  // The reverse of ThumbRect's mapping: with a range of 75 and a maximum scroll of 300, dragging
  // 10 pixels scrolls by 40. SetScrollPos clamps drags past either end.
  SetScrollPos(dragStartScroll_ + static_cast<int>(static_cast<long long>(pt.y - dragStartY_) * MaxScroll() / range));
}

void SListView::OnMouseLeave() {}

int SListView::RowsPerPage() {
  // At least one row, so that page keys and the wheel still move a view shorter than a row.
  return std::max(1, ViewHeight() / (itemHeight_ + divider_));
}

bool SListView::ShowsSelection() const { return colorSelected_.alpha() != 0 || panelSkin_ != nullptr; }

bool SListView::OnMouseWheel(int delta, CPoint) {
  if (MaxScroll() == 0) return false;
  // The desktop's lines per notch (three unless set otherwise), never more than a page.
  const int rows = std::min(std::max(1, QApplication::wheelScrollLines()), RowsPerPage());
  const int step = (itemHeight_ + divider_) * rows;
  // One wheel notch is a delta of 120, and a positive delta scrolls up. Multiplying first keeps
  // fine steps: with a step of 66, a delta of 40 moves 22.
  SetScrollPos(scrollY_ - delta * step / 120);
  return true;
}

bool SListView::OnKeyDown(UINT vk) {
  const int count = adapter_ ? adapter_->getCount() : 0;
  if (count == 0) return false;
  if (vk == VK_RETURN) {
    FireCommand();
    return true;
  }
  const int page = RowsPerPage();
  if (ShowsSelection()) {
    // The selection is the current row: the keys move it and the view follows.
    int next = sel_;
    switch (vk) {
      // With nothing selected, the first Up or Down selects row 0.
      case VK_DOWN: next = sel_ < 0 ? 0 : sel_ + 1; break;
      case VK_UP: next = sel_ < 0 ? 0 : sel_ - 1; break;
      case VK_NEXT: next = std::max(sel_, 0) + page; break;
      case VK_PRIOR: next = std::max(sel_, 0) - page; break;
      case VK_HOME: next = 0; break;
      case VK_END: next = count - 1; break;
      default: return false;
    }
    // At either end the key is still consumed, but SetSel sends no event: Down on row 9 of 10
    // gives 10, clamped back to 9.
    next = std::clamp(next, 0, count - 1);
    SetSel(next, TRUE);
    EnsureVisible(next);
    return true;
  }
  // No row shows as current: the keys move the view, a row or a page at a time.
  if (MaxScroll() == 0) return false;
  const int row = itemHeight_ + divider_;
  switch (vk) {
    case VK_DOWN: SetScrollPos(scrollY_ + row); break;
    case VK_UP: SetScrollPos(scrollY_ - row); break;
    case VK_NEXT:
    case VK_SPACE: SetScrollPos(scrollY_ + page * row); break;
    case VK_PRIOR: SetScrollPos(scrollY_ - page * row); break;
    case VK_HOME: SetScrollPos(0); break;
    case VK_END: SetScrollPos(MaxScroll()); break;
    default: return false;
  }
  return true;
}

void SListView::PanelClicked(SItemPanel* panel) {
  // Selected first, so that the command's handlers find the clicked row in sel_. The command also
  // fires when that row was already selected.
  SetSel(panel->GetItemIndex(), TRUE);
  FireCommand();
}

// A null panel means that no row is hovered. The hover event is sent on entering a row, not on
// leaving one, and moves within the same row stop at the index check.
void SListView::PanelHovered(SItemPanel* panel) {
  const int index = panel ? panel->GetItemIndex() : -1;
  if (index == hoverIndex_) return;
  const int old = hoverIndex_;
  hoverIndex_ = index;
  for (auto& [i, p] : visible_) ApplyPanelState(p, i);
  // Only the two rows whose colour changes.
  if (visible_.count(old)) InvalidateRow(old);
  // A row that has scrolled out has no panel, and nothing of it needs repainting.
  if (visible_.count(index)) InvalidateRow(index);
  if (panel) {
    EventItemPanelHover e(panel);
    panel->FireEvent(e);
  }
}

}  // namespace SOUI

namespace SOUI {
void SItemPanel::OnClick() { list_->PanelClicked(this); }
}  // namespace SOUI
