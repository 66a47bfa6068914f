// List views with adapters: item panels exist only for the visible rows and are reused.
#pragma once

#include <map>
#include <vector>

#include "toolkit/soui/SWindow.h"

namespace SOUI {

class SListView;

struct ILvDataSetObserver {
  virtual ~ILvDataSetObserver() = default;
  virtual void onChanged() = 0;
  virtual void onInvalidated() = 0;
  // One row's data changed; an observer that cannot refill one row refills everything.
  virtual void onItemChanged(int /*position*/) { onChanged(); }
};

struct ILvAdapter : IObjRef {
  virtual void registerDataSetObserver(ILvDataSetObserver* observer) = 0;
  virtual void unregisterDataSetObserver(ILvDataSetObserver* observer) = 0;
  virtual int getCount() = 0;
  // Fills `pItem` for row `position`; `xmlTemplate` is the list's <template> element.
  virtual void getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) = 0;
};

class SAdapterBase : public TObjRefImpl<ILvAdapter> {
 public:
  void registerDataSetObserver(ILvDataSetObserver* observer) override;
  void unregisterDataSetObserver(ILvDataSetObserver* observer) override;
  void notifyDataSetChanged();
  void notifyDataSetInvalidated();
  // One row's data changed: only that row's panel is filled again, and only while the row is
  // shown; a list that is hidden (on a page not shown) fills its rows when it is shown again.
  void notifyItemDataChanged(int position);

 private:
  std::vector<ILvDataSetObserver*> observers_;
};

// The multi-column flavour; the columns are named by the template's children.
class SMcAdapterBase : public SAdapterBase {
 public:
  virtual SStringW GetColumnName(int /*col*/) const { return L"col1"; }
};

// The total height of the rows and where each lies.
class IListViewItemLocator {
 public:
  virtual ~IListViewItemLocator() = default;
  virtual int GetTotalHeight() = 0;
  virtual int Item2Position(int index) = 0;
  virtual int Position2Item(int y) = 0;
  virtual int GetItemHeight(int index) = 0;
};

// The window of one row. The template's children are built into it by the adapter.
class SItemPanel : public SWindow, public ISwndContainer {
 public:
  explicit SItemPanel(SListView* list);
  ~SItemPanel() override;
  static LPCWSTR GetClassName() { return L"itempanel"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;
  int GetItemIndex() const { return index_; }
  // Moving into or out of the pool (index -1) shows or hides the panel's tree.
  void SetItemIndex(int i);
  bool IsRootShown() const override;
  SListView* GetListView() const { return list_; }
  bool layoutDirty = true;  // set when a child asked for a new layout
  // The panel that holds `w`, or null.
  static SItemPanel* FromChild(SWindow* w);
  void OnPaint(IRenderTarget* rt) override;
  void OnClick() override;
  bool FireEvent(EventArgs& e) override;
  bool OnRelayEvent(EventArgs& e) override;

  // ISwndContainer
  void OnRedraw() override;
  void OnRedrawRect(const CRect& r) override;
  void OnRelayout() override;
  SHostWnd* GetHostWnd() override;
  CPoint GetContainerOrigin() override;
  bool OnFireEvent(EventArgs& e) override;
  void OnSetCapture(SWindow* w) override;
  void OnReleaseCapture(SWindow* w) override;
  void OnSetFocus(SWindow* w) override;
  SWindow* GetFocus() override;
  void OnWindowGone(SWindow* w) override;

 private:
  SListView* list_;
  int index_ = -1;
};

class SListView : public SWindow, private ILvDataSetObserver, private IListViewItemLocator {
 public:
  SListView();
  ~SListView() override;
  static LPCWSTR GetClassName() { return L"listview"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
  BOOL CreateChildren(pugi::xml_node node) override;
  bool IsOwnChildElement(const char* tag) const override;
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;

  // Keeps the adapter (AddRef) and releases the previous one.
  BOOL SetAdapter(ILvAdapter* adapter);
  ILvAdapter* GetAdapter() const { return adapter_; }
  IListViewItemLocator* GetItemLocator() { return this; }
  void SetSel(int index, BOOL notify = FALSE);
  int GetSel() const { return sel_; }
  void EnsureVisible(int index);
  int GetScrollPos() const { return scrollY_; }
  void SetScrollPos(int y);
  int GetItemHeightValue() const { return itemHeight_; }
  pugi::xml_node GetTemplate() { return template_.first_child(); }

  // Visible panels, and how many panels were ever created (for tests and benchmarks).
  size_t VisiblePanelCount() const { return visible_.size(); }
  size_t CreatedPanelCount() const { return created_; }
  SItemPanel* GetPanel(int index);
  // The panels of the shown rows, top to bottom.
  std::vector<SItemPanel*> ShownPanels();
  // The panel under a point of the host, or null.
  SItemPanel* PanelAt(CPoint pt);

  void UpdateChildrenPosition() override;
  void OnPaint(IRenderTarget* rt) override;
  SWindow* HitTest(CPoint pt) override;
  void OnLButtonDown(CPoint pt) override;
  void OnLButtonUp(CPoint pt) override;
  void OnMouseMove(CPoint pt) override;
  void OnMouseLeave() override;
  bool OnMouseWheel(int delta, CPoint pt) override;
  bool OnKeyDown(UINT vk) override;
  void OnHostLayout(SHostWnd* host) override;
  void OnShowChanged() override;

  // How many times the adapter filled a row (for tests and benchmarks).
  size_t FillCount() const { return fills_; }
  // Whether the rows wait for a fill until the list is shown again.
  bool RefillPending() const { return refillWhenShown_; }

  // Called by the panels.
  void PanelClicked(SItemPanel* panel);
  void PanelHovered(SItemPanel* panel);
  CRect PanelRect(int index);
  // Repaints the shown part of row `index`, or of `part` of it (in the row's coordinates).
  void InvalidateRow(int index);
  void InvalidateRow(int index, const CRect& part);

  // IListViewItemLocator
  int GetTotalHeight() override;
  int Item2Position(int index) override;
  int Position2Item(int y) override;
  int GetItemHeight(int index) override;

 private:
  void onChanged() override;
  void onInvalidated() override;
  void onItemChanged(int position) override;
  void UpdateVisibleItems(bool refill);
  void FillPanel(SItemPanel* panel, int index);
  int ViewHeight();
  int MaxScroll();
  // Whole rows that fit the view, at least one.
  int RowsPerPage();
  // Whether the selected row shows (a colour or a panel skin marks it): then the keys move the
  // selection rather than the view.
  bool ShowsSelection() const;
  bool ShowScrollBar();
  CRect ScrollBarRect();
  CRect ThumbRect();
  void ApplyPanelState(SItemPanel* panel, int index);
  // With autoHeight: the rows take the height of the tallest shown row's content (at least
  // the template's itemHeight). True when the height changed.
  bool FitRowsToContent();

  ILvAdapter* adapter_ = nullptr;
  pugi::xml_document template_;
  std::map<int, SItemPanel*> visible_;  // row -> panel
  std::vector<SItemPanel*> pool_;       // panels waiting for a row
  size_t created_ = 0;
  size_t fills_ = 0;
  bool refillWhenShown_ = false;
  int itemHeight_ = 20;
  int minItemHeight_ = 20;
  bool autoHeight_ = false;
  int divider_ = 0;
  int scrollY_ = 0;
  int sel_ = -1;
  int hoverIndex_ = -1;
  bool vscroll_ = true;
  bool autoVscroll_ = true;
  int sbWidth_ = 10;
  ISkinObj* sbSkin_ = nullptr;
  QColor colorNormal_{0, 0, 0, 0};
  QColor colorHover_{0, 0, 0, 0};
  QColor colorSelected_{0, 0, 0, 0};
  ISkinObj* panelSkin_ = nullptr;
  bool refilling_ = false;
  bool refillAgain_ = false;
  bool draggingThumb_ = false;
  int dragStartY_ = 0;
  int dragStartScroll_ = 0;
  int pressIndex_ = -1;
};

}  // namespace SOUI
