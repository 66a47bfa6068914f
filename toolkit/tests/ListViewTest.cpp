// List views: panels for the visible rows only, reused while scrolling; selection, hover and
// the check box's state events.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <algorithm>
#include <vector>

#include "toolkit/tests/TestEnv.h"

using namespace SOUI;

namespace {

struct Row {
  bool checked = false;
  int state = 0;
  int progress = 0;
};

class RowAdapter : public SAdapterBase {
 public:
  explicit RowAdapter(int n) : rows(static_cast<size_t>(n)) {}
  int getCount() override { return static_cast<int>(rows.size()); }
  void getView(int position, SWindow* item, pugi::xml_node tpl) override {
    ++views;
    if (item->GetChildrenCount() == 0) item->InitFromXml(tpl);
    item->SubscribeEvent(EVT_ITEMPANEL_HOVER, Subscriber(&RowAdapter::OnHover, this));
    const Row& r = rows[static_cast<size_t>(position)];
    item->FindChildByName(L"row_name")->SetWindowText((L"row " + std::to_wstring(position)).c_str());
    SWindow* check = item->FindChildByName(L"item_checkbox");
    check->SubscribeEvent(EVT_STATECHANGED, Subscriber(&RowAdapter::OnCheck, this));
    check->GetEventSet()->setMutedState(true);
    check->SetCheck(r.checked);
    check->GetEventSet()->setMutedState(false);
    item->FindChildByName2<SProgress>(L"pro_download")->SetValue(r.progress);
    item->FindChildByName2<STabCtrl>(L"tab_state")->SetCurSel(r.state);
    item->FindChildByName(L"row_btn")->SubscribeEvent(EVT_CMD, Subscriber(&RowAdapter::OnButton, this));
  }
  bool OnHover(EventArgs* e) {
    hovered.push_back(static_cast<SItemPanel*>(e->sender)->GetItemIndex());
    return true;
  }
  bool OnCheck(EventArgs* e) {
    auto* s = static_cast<EventSwndStateChanged*>(e);
    if (!s->CheckState(WndState_Check)) return false;
    const int row = SItemPanel::FromChild(static_cast<SWindow*>(e->sender))->GetItemIndex();
    rows[static_cast<size_t>(row)].checked = (s->dwNewState & WndState_Check) != 0;
    checkEvents.push_back({row, s->dwOldState, s->dwNewState});
    return true;
  }
  bool OnButton(EventArgs* e) {
    buttons.push_back(SItemPanel::FromChild(static_cast<SWindow*>(e->sender))->GetItemIndex());
    return true;
  }
  struct CheckEvent {
    int row;
    DWORD oldState, newState;
  };
  std::vector<Row> rows;
  int views = 0;
  std::vector<int> hovered;
  std::vector<CheckEvent> checkEvents;
  std::vector<int> buttons;
};

// Records the state changes that reach the host's event map.
class ListHost : public SHostWnd {
 public:
  ListHost() : SHostWnd(L"LAYOUT:XML_LIST") {}
  std::vector<std::wstring> stateSenders;

 protected:
  bool _HandleEvent(EventArgs* e) override {
    if (e->GetID() == EVT_STATECHANGED) stateSenders.push_back(e->nameFrom);
    return false;
  }
};

class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(host.Create(), nullptr);
    lv = host.FindChildByName2<SListView>(L"lv_rows");
    ASSERT_NE(lv, nullptr);
    adapter = new RowAdapter(2000);
    lv->SetAdapter(adapter);
    adapter->Release();  // the list keeps it
    host.EnsureLayout();
  }
  ListHost host;
  SListView* lv = nullptr;
  RowAdapter* adapter = nullptr;
};

TEST_F(ListViewTest, PanelsOnlyForVisibleRowsReusedWhileScrolling) {
  // 420 pixels of rows 80 high with a divider of 5: rows 0 to 4 are visible.
  EXPECT_EQ(lv->GetItemLocator()->GetTotalHeight(), 2000 * 80 + 1999 * 5);
  EXPECT_EQ(lv->VisiblePanelCount(), 5u);
  EXPECT_EQ(lv->CreatedPanelCount(), 5u);
  for (int y = 0; y <= lv->GetItemLocator()->GetTotalHeight(); y += 37) lv->SetScrollPos(y);
  EXPECT_EQ(lv->GetScrollPos(), lv->GetItemLocator()->GetTotalHeight() - 420);
  EXPECT_LE(lv->CreatedPanelCount(), 7u);
  // The vertical bar is drawn from its skin: thumb at the bottom now, rail above it.
  QImage img(300, 420, QImage::Format_ARGB32_Premultiplied);
  host.RenderTo(&img);
  EXPECT_EQ(soui_test::Rgb(img, 295, 415), "#323232");
  EXPECT_EQ(soui_test::Rgb(img, 295, 10), "#dcdcdc");
  EXPECT_NE(lv->GetPanel(1999), nullptr);
  EXPECT_EQ(lv->GetPanel(0), nullptr);
  // Dragging the thumb scrolls in proportion; a press on the rail pages.
  lv->SetScrollPos(0);
  host.DispatchLButtonDown(CPoint{295, 5});
  host.DispatchMouseMove(CPoint{295, 5 + 100});
  host.DispatchLButtonUp(CPoint{295, 5 + 100});
  const int dragged = lv->GetScrollPos();
  EXPECT_GT(dragged, 100 * 2000 * 85 / 420 / 2);
  host.DispatchLButtonDown(CPoint{295, 410});
  host.DispatchLButtonUp(CPoint{295, 410});
  EXPECT_EQ(lv->GetScrollPos(), dragged + 420);
  // Wheel scrolls by the desktop's three rows a notch.
  lv->SetScrollPos(0);
  host.DispatchWheel(-120, CPoint{100, 100});
  EXPECT_EQ(lv->GetScrollPos(), 3 * 85);
  lv->SetScrollPos(0);
  // A data change refills the visible rows only.
  const int before = adapter->views;
  adapter->rows[2].state = 1;
  adapter->notifyDataSetChanged();
  EXPECT_EQ(adapter->views - before, static_cast<int>(lv->VisiblePanelCount()));
  EXPECT_EQ(lv->GetPanel(2)->FindChildByName2<STabCtrl>(L"tab_state")->GetCurSel(), 1);
}

// A key as the user types it into the host window.
void Press(SHostWnd& host, int key) {
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(host.Widget(), &e);
}

TEST_F(ListViewTest, KeysScrollTheListUnderTheMouseOrHoldingTheFocus) {
  // Rows of 80 and a divider of 5 in a view of 420: a page is 4 whole rows. The selection
  // does not show in this list, so the keys move the view.
  const int max = lv->GetItemLocator()->GetTotalHeight() - 420;
  struct Case {
    int key, from, to;
  } const cases[] = {
      {Qt::Key_Down, 0, 85},        {Qt::Key_Up, 170, 85},      {Qt::Key_Up, 0, 0},
      {Qt::Key_PageDown, 0, 340},   {Qt::Key_Space, 85, 425},   {Qt::Key_PageUp, 680, 340},
      {Qt::Key_PageUp, 100, 0},     {Qt::Key_Home, 5000, 0},    {Qt::Key_End, 0, max},
      {Qt::Key_PageDown, max, max},
  };
  host.ShowWindow(SW_SHOWNORMAL);
  for (const bool byFocus : {false, true}) {
    if (byFocus) {
      lv->SetFocus();
      host.DispatchMouseLeave();
    } else {
      host.DispatchMouseMove(CPoint{100, 100});
    }
    for (const Case& c : cases) {
      lv->SetScrollPos(c.from);
      Press(host, c.key);
      EXPECT_EQ(lv->GetScrollPos(), c.to) << "key " << c.key << " from " << c.from << (byFocus ? " focused" : " hovered");
    }
  }
  // Neither focused nor under the mouse, the list stays where it is.
  lv->KillFocus();
  host.DispatchMouseLeave();
  lv->SetScrollPos(0);
  Press(host, Qt::Key_PageDown);
  EXPECT_EQ(lv->GetScrollPos(), 0);
  EXPECT_EQ(lv->GetSel(), -1);
}

// Rows with nothing in them.
class EmptyRows : public SAdapterBase {
 public:
  explicit EmptyRows(int n) : n_(n) {}
  int getCount() override { return n_; }
  void getView(int, SWindow*, pugi::xml_node) override {}

 private:
  int n_;
};

TEST(ListViewKeys, WhereTheSelectionShowsTheKeysMoveItAndTheViewFollows) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<SOUI width="200" height="100"><root>
      <listview name="lv" pos="0,0,-0,-0"><template itemHeight="25" colorSelected="#e4f0fc"/></listview>
    </root></SOUI>)"));
  SHostWnd host;
  host.SetLayoutNode(doc.first_child());
  ASSERT_NE(host.Create(), nullptr);
  auto* lv = host.FindChildByName2<SListView>(L"lv");
  auto* rows = new EmptyRows(50);
  lv->SetAdapter(rows);
  rows->Release();
  host.EnsureLayout();
  lv->SetFocus();
  // Four rows of 25 fit 100 pixels.
  struct Case {
    int key, sel;
  } const cases[] = {
      {Qt::Key_Down, 0},    {Qt::Key_Down, 1},     {Qt::Key_PageDown, 5}, {Qt::Key_End, 49},
      {Qt::Key_PageUp, 45}, {Qt::Key_Up, 44},      {Qt::Key_Home, 0},     {Qt::Key_Up, 0},
  };
  for (const Case& c : cases) {
    Press(host, c.key);
    EXPECT_EQ(lv->GetSel(), c.sel) << "key " << c.key;
    const int top = c.sel * 25;
    EXPECT_LE(lv->GetScrollPos(), top) << "key " << c.key;
    EXPECT_GE(lv->GetScrollPos() + 100, top + 25) << "key " << c.key;
  }
  // The wheel moves no more than a page where three rows would be more.
  pugi::xml_document small;
  ASSERT_TRUE(small.load_string(R"(<SOUI width="200" height="50"><root>
      <listview name="lv" pos="0,0,-0,-0"><template itemHeight="25"/></listview>
    </root></SOUI>)"));
  SHostWnd low;
  low.SetLayoutNode(small.first_child());
  ASSERT_NE(low.Create(), nullptr);
  auto* lv2 = low.FindChildByName2<SListView>(L"lv");
  auto* more = new EmptyRows(50);
  lv2->SetAdapter(more);
  more->Release();
  low.EnsureLayout();
  low.DispatchWheel(-120, CPoint{50, 20});
  EXPECT_EQ(lv2->GetScrollPos(), 50);
}

TEST_F(ListViewTest, ReusedPanelKeepsWhatTheAdapterDidNotSet) {
  adapter->rows[0].progress = 45;
  adapter->notifyDataSetChanged();
  SItemPanel* first = lv->GetPanel(0);
  EXPECT_EQ(first->FindChildByName2<SProgress>(L"pro_download")->GetValue(), 45);
  lv->SetScrollPos(85 * 100);
  // The panel that showed row 0 shows another row now, filled again by the adapter.
  bool reused = false;
  for (int i = 100; i < 106; ++i) reused = reused || lv->GetPanel(i) == first;
  EXPECT_TRUE(reused);
  EXPECT_EQ(first->FindChildByName2<SProgress>(L"pro_download")->GetValue(), 0);
}

TEST_F(ListViewTest, HoverEventsCarryThePanelAndSelectionNeedNotNotify) {
  struct Sel {
    std::vector<std::pair<int, int>> seen;
    bool On(EventArgs* e) {
      auto* s = static_cast<EventLVSelChanged*>(e);
      seen.emplace_back(s->iOldSel, s->iNewSel);
      return true;
    }
  } sel;
  lv->SubscribeEvent(EVT_LV_SELCHANGED, Subscriber(&Sel::On, &sel));
  host.DispatchMouseMove(CPoint{150, 3 * 85 + 10});
  host.DispatchMouseMove(CPoint{150, 3 * 85 + 20});  // same row: no new event
  host.DispatchMouseMove(CPoint{150, 1 * 85 + 10});
  EXPECT_EQ(adapter->hovered, (std::vector<int>{3, 1}));
  lv->SetSel(4, FALSE);
  EXPECT_EQ(lv->GetSel(), 4);
  EXPECT_TRUE(sel.seen.empty());
  lv->SetSel(2, TRUE);
  EXPECT_EQ(sel.seen, (std::vector<std::pair<int, int>>{{4, 2}}));
  lv->SetSel(5000, TRUE);  // out of range: ignored
  EXPECT_EQ(lv->GetSel(), 2);
  // Clicking a row's button reaches the adapter with the row's index.
  soui_test::Click(host, lv->GetPanel(3)->FindChildByName(L"row_btn"));
  EXPECT_EQ(adapter->buttons, (std::vector<int>{3}));
}

TEST_F(ListViewTest, CheckBoxStateEventsOldAndNewBitsMutedAndIdempotent) {
  SWindow* check = lv->GetPanel(1)->FindChildByName(L"item_checkbox");
  // getView subscribed on every fill; the handler is still there once.
  adapter->notifyDataSetChanged();
  adapter->notifyDataSetChanged();
  EXPECT_EQ(check->GetEventSet()->SubscriberCount(EVT_STATECHANGED), 1u);

  soui_test::Click(host, check);
  ASSERT_EQ(adapter->checkEvents.size(), 1u);
  EXPECT_EQ(adapter->checkEvents[0].row, 1);
  EXPECT_EQ(adapter->checkEvents[0].oldState & WndState_Check, 0u);
  EXPECT_EQ(adapter->checkEvents[0].newState & WndState_Check, WndState_Check);
  EXPECT_TRUE(adapter->rows[1].checked);
  soui_test::Click(host, check);
  ASSERT_EQ(adapter->checkEvents.size(), 2u);
  EXPECT_EQ(adapter->checkEvents[1].oldState & WndState_Check, WndState_Check);
  EXPECT_FALSE(adapter->rows[1].checked);

  // Filling with a muted set stays silent, also towards the host's event map.
  const auto fromCheck = [&] { return std::count(host.stateSenders.begin(), host.stateSenders.end(), L"item_checkbox"); };
  const auto before = fromCheck();
  adapter->rows[1].checked = true;
  adapter->notifyDataSetChanged();
  EXPECT_TRUE(check->IsChecked());
  EXPECT_EQ(adapter->checkEvents.size(), 2u);
  EXPECT_EQ(fromCheck(), before);
}

// Exposes whether the host has asked for a repaint since it last drew.
class RepaintProbe : public SHostWnd {
 public:
  RepaintProbe() : SHostWnd(L"LAYOUT:XML_HIDDEN_LIST") {}
  bool RepaintAsked() const { return redrawPending_; }
  void Draw() {
    QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
    RenderTo(&img);
  }
};

class BusyRows : public SAdapterBase {
 public:
  int getCount() override { return 3; }
  void getView(int, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->InitFromXml(tpl);
  }
};

TEST(ListViewPages, RowsOfAListOnAHiddenPageAskForNoRepaint) {
  RepaintProbe host;
  ASSERT_NE(host.Create(), nullptr);
  auto* lv = host.FindChildByName2<SListView>(L"lv_busy");
  auto* rows = new BusyRows();
  lv->SetAdapter(rows);
  rows->Release();
  host.EnsureLayout();
  auto* busy = lv->GetPanel(0)->FindChildByName2<SAnimateImgWnd>(L"busy");
  ASSERT_NE(busy, nullptr);
  // Shown: its frames ask for repaints.
  host.Draw();
  EXPECT_TRUE(soui_test::PumpUntil([&] { return host.RepaintAsked(); }));
  // Its page hidden: the animation stops, and nothing asks to draw the window.
  host.FindChildByName2<STabCtrl>(L"pages")->SetCurSel(1);
  host.EnsureLayout();
  host.Draw();
  EXPECT_FALSE(busy->IsTicking());
  soui_test::Pump(50);
  EXPECT_FALSE(host.RepaintAsked());
}

}  // namespace

namespace {

// Rows whose state page the test picks; counts the fills per row.
class StateRows : public SAdapterBase {
 public:
  explicit StateRows(int n) : pages(static_cast<size_t>(n), 0), fills(static_cast<size_t>(n), 0) {}
  int getCount() override { return static_cast<int>(pages.size()); }
  void getView(int position, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->InitFromXml(tpl);
    ++fills[static_cast<size_t>(position)];
    item->FindChildByName2<STabCtrl>(L"tab_state")->SetCurSel(pages[static_cast<size_t>(position)]);
  }
  std::vector<int> pages;
  std::vector<int> fills;
};

}  // namespace

TEST_F(ListViewTest, ItemNotifyRefillsOnlyThatRowAndOnlyWhenShown) {
  const int before = adapter->views;
  adapter->rows[2].state = 1;
  adapter->notifyItemDataChanged(2);
  EXPECT_EQ(adapter->views - before, 1);
  EXPECT_EQ(lv->GetPanel(2)->FindChildByName2<STabCtrl>(L"tab_state")->GetCurSel(), 1);
  // Scrolled away, or outside the rows: nothing is filled; scrolling there fills it.
  adapter->rows[1500].state = 1;
  adapter->notifyItemDataChanged(1500);
  adapter->notifyItemDataChanged(-1);
  adapter->notifyItemDataChanged(2000);
  EXPECT_EQ(adapter->views - before, 1);
  lv->EnsureVisible(1500);
  EXPECT_EQ(lv->GetPanel(1500)->FindChildByName2<STabCtrl>(L"tab_state")->GetCurSel(), 1);
}

TEST(ListViewPages, HiddenListFillsItsChangedRowsWhenShown) {
  SHostWnd host(L"LAYOUT:XML_ANIM_PAGES");
  ASSERT_NE(host.Create(), nullptr);
  auto* lv = host.FindChildByName2<SListView>(L"lv_states");
  auto* rows = new StateRows(3);
  lv->SetAdapter(rows);
  rows->Release();
  host.EnsureLayout();
  // The list hidden with its parent: a changed row waits.
  lv->SetVisible(FALSE);
  rows->pages[1] = 1;
  rows->notifyItemDataChanged(1);
  EXPECT_EQ(rows->fills[1], 1);
  EXPECT_TRUE(lv->RefillPending());
  lv->SetVisible(TRUE);
  EXPECT_FALSE(lv->RefillPending());
  EXPECT_EQ(rows->fills[1], 2);
  EXPECT_EQ(lv->GetPanel(1)->FindChildByName2<STabCtrl>(L"tab_state")->GetCurSel(), 1);
}

// An animation ticks only while really shown: not on a hidden page, not on a hidden state page
// of a row, not in a row of a hidden list; shown again it goes on.
TEST(ListViewPages, AnimationsTickOnlyWhileReallyShown) {
  SHostWnd host(L"LAYOUT:XML_ANIM_PAGES");
  ASSERT_NE(host.Create(), nullptr);
  auto* pages = host.FindChildByName2<STabCtrl>(L"pages");
  auto* spin = host.FindChildByName2<SAnimateImgWnd>(L"spin");
  ASSERT_NE(spin, nullptr);
  EXPECT_TRUE(spin->IsPlaying());
  EXPECT_FALSE(spin->IsTicking());  // its page is not shown
  pages->SetCurSel(1);
  EXPECT_TRUE(spin->IsTicking());
  const int frame = spin->CurrentFrame();
  spin->OnTimer(1);
  EXPECT_NE(spin->CurrentFrame(), frame);
  pages->SetCurSel(0);
  EXPECT_FALSE(spin->IsTicking());
  // A tick that was already on its way when the page went changes nothing.
  const int hiddenFrame = spin->CurrentFrame();
  spin->OnTimer(1);
  EXPECT_EQ(spin->CurrentFrame(), hiddenFrame);
  EXPECT_FALSE(spin->IsTicking());

  auto* lv = host.FindChildByName2<SListView>(L"lv_states");
  auto* rows = new StateRows(3);
  rows->pages = {0, 1, 1};
  lv->SetAdapter(rows);
  rows->Release();
  host.EnsureLayout();
  const auto busy = [&](int row) { return lv->GetPanel(row)->FindChildByName2<SAnimateImgWnd>(L"busy"); };
  EXPECT_FALSE(busy(0)->IsTicking());  // state page not shown
  EXPECT_TRUE(busy(1)->IsTicking());
  rows->pages[1] = 0;
  rows->notifyItemDataChanged(1);
  EXPECT_FALSE(busy(1)->IsTicking());
  EXPECT_TRUE(busy(2)->IsTicking());
  lv->SetVisible(FALSE);
  EXPECT_FALSE(busy(2)->IsTicking());
  lv->SetVisible(TRUE);
  EXPECT_TRUE(busy(2)->IsTicking());
  // A panel that leaves for the pool stops.
  SAnimateImgWnd* pooled = busy(2);
  rows->pages.resize(2);
  rows->notifyDataSetChanged();
  EXPECT_FALSE(pooled->IsTicking());
  // So does one that another adapter, with fewer rows, leaves over.
  rows->pages[0] = 1;
  rows->notifyItemDataChanged(0);
  SItemPanel* first = lv->GetPanel(0);
  SAnimateImgWnd* leftOver = busy(0);
  ASSERT_TRUE(leftOver->IsTicking());
  auto* fewer = new StateRows(1);
  lv->SetAdapter(fewer);
  fewer->Release();
  ASSERT_NE(lv->GetPanel(0), first);  // the pool hands out its last panel first
  EXPECT_EQ(first->GetItemIndex(), -1);
  EXPECT_FALSE(leftOver->IsTicking());
}
