// The search box of the main window's caption: when it asks for suggestions, what it shows,
// where, and how keys and clicks choose one. The test's host answers the fill event with the
// main window's own answer, FillSuggestions.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>

#include <QDir>
#include <QPainter>

#include <cstdlib>
#include <optional>
#include <ostream>

#include "common/Text.h"
#include "views/SearchDropdownList.h"
#include "views/Suggestions.h"
#include "views/tests/ViewsFixture.h"

namespace SOUI {
void PrintTo(const CRect& r, std::ostream* os) { *os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")"; }
void PrintTo(const CSize& s, std::ostream* os) { *os << s.cx << "x" << s.cy; }
}  // namespace SOUI

namespace tessaly::views_test {
namespace {

using SOUI::CRect;
using SOUI::EventDropdownListSelected_1;
using SOUI::EventFillSearchDropdownList_1;
using SOUI::SDriverSearchAdapter;
using SOUI::SDropdownList_1;
using SOUI::SListView;
using SOUI::SSearchDropdownList_1;

constexpr int kBoxId = 70361;

// The main window's part: suggestions from the store, the chosen one into the box, Return
// searches.
class SearchHost : public SOUI::SHostWnd {
 public:
  explicit SearchHost(CAppCatalog* store) : SHostWnd(L"LAYOUT:XML_MAINWND"), store_(store) {}

  struct Fill {
    int tick;
    std::wstring keyText;
    bool shown;
    bool operator==(const Fill&) const = default;
  };
  std::vector<Fill> fills;
  std::vector<int> selections;
  std::vector<UINT> keys;  // key-downs that reached the window's message map
  int searches = 0;        // Return among them: the keyword search
  std::vector<std::wstring> commands;
  int tick = 0;  // set by the test while it ticks the box

 protected:
  void OnFill(EventFillSearchDropdownList_1* e) {
    FillSuggestions(*store_, e, this);
    fills.push_back({tick, e->keyText, e->showPopup});
  }
  void OnSelected(EventDropdownListSelected_1* e) {
    selections.push_back(e->selection);
    // As the main window: the drop-down is still there while its end is told.
    if (e->selection == -1 || e->dropDown == nullptr) return;
    SListView* list = e->dropDown->FindChildByName2<SListView>(L"lv_dropdown_1");
    auto* adapter = list ? dynamic_cast<SDriverSearchAdapter*>(list->GetAdapter()) : nullptr;
    SOUI::SStringW text;
    if (adapter && adapter->SuggestionAt(e->selection, &text)) FindChildByName(L"edit_input_1")->SetWindowText(text.c_str());
  }
  void OnKeyDown(UINT vk, UINT, UINT) {
    keys.push_back(vk);
    if (vk == VK_RETURN) {
      ++searches;
      FindChildByID2<SSearchDropdownList_1>(kBoxId)->SearchRan();
    } else {
      SetMsgHandled(FALSE);
    }
  }

  BEGIN_MSG_MAP_EX(SearchHost)
    MSG_WM_KEYDOWN(OnKeyDown)
  END_MSG_MAP()

  EVENT_MAP_BEGIN()
    EVENT_ID_HANDLER(kBoxId, EventFillSearchDropdownList_1, OnFill)
    EVENT_ID_HANDLER(kBoxId, EventDropdownListSelected_1, OnSelected)
    if (pEvt->GetID() == SOUI::EVT_CMD) commands.push_back(pEvt->nameFrom);
  EVENT_MAP_END()

 private:
  CAppCatalog* store_;
};

class SearchBoxTest : public ViewsFixture {
 protected:
  void SetUp() override {
    ViewsFixture::SetUp();
    host_ = std::make_unique<SearchHost>(&Store());
  }
  void TearDown() override {
    if (host_) host_->DestroyWindow();
    host_.reset();
    ViewsFixture::TearDown();
  }

  // Creates and shows the host at `pos`, then finds the box and its edit.
  void Open(SOUI::CPoint pos = {0, 0}) {
    ASSERT_NE(host_->Create(nullptr, pos.x, pos.y, 0, 0), nullptr);
    host_->ShowWindow(SW_SHOWNORMAL);
    host_->EnsureLayout();
    box_ = host_->FindChildByID2<SSearchDropdownList_1>(kBoxId);
    ASSERT_NE(box_, nullptr);
    edit_ = host_->FindChildByName2<SOUI::SEdit>(L"edit_input_1");
    ASSERT_NE(edit_, nullptr);
    ASSERT_NE(edit_->NativeEdit(), nullptr);
    box_->SetClock([this] { return now_; });
  }
  // A text change, as typing makes it. The first one starts the box's timer, which the test
  // then stops to tick it itself.
  void Type(const wchar_t* text) {
    edit_->SetWindowText(text);
    if (box_->TickTimerPeriod() != 0) {
      EXPECT_EQ(box_->TickTimerPeriod(), 20);
      box_->KillTimer(3);
    }
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      ++host_->tick;
      now_ += std::chrono::milliseconds(20);
      box_->OnTimer(3);
      Pump();  // an ended drop-down finishes on the next turn of the loop
    }
  }
  // Types `text` and ticks until the fill.
  void Suggest(const wchar_t* text) {
    Type(text);
    Tick(16);
  }
  void Key(int qtKey) {
    QKeyEvent down(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(edit_->NativeEdit(), &down);
    QKeyEvent up(QEvent::KeyRelease, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(edit_->NativeEdit(), &up);
    Pump();
  }
  SDropdownList_1* Shown() {
    SDropdownList_1* d = box_->GetDropDown();
    return d && d->IsVisibleNative() && !d->IsEnded() ? d : nullptr;
  }
  std::vector<std::wstring> Rows() {
    std::vector<std::wstring> rows;
    SDropdownList_1* d = box_->GetDropDown();
    auto* a = d && d->GetListView() ? dynamic_cast<SDriverSearchAdapter*>(d->GetListView()->GetAdapter()) : nullptr;
    SOUI::SStringW text;
    for (int i = 0; a && a->SuggestionAt(i, &text); ++i) rows.push_back(text);
    return rows;
  }
  // The box on the screen.
  CRect BoxRect() {
    const CRect r = box_->GetWindowRect();
    const SOUI::CPoint a = host_->ClientToScreen({r.left, r.top});
    const SOUI::CPoint b = host_->ClientToScreen({r.right, r.bottom});
    return {a.x, a.y, b.x, b.y};
  }
  static std::vector<TestApp> TenApps() {
    std::vector<TestApp> apps;
    for (int i = 0; i < 10; ++i) apps.push_back({"b" + std::to_string(i), {"办公类"}, QColor(10 * i, 100, 100)});
    return apps;
  }

  std::unique_ptr<SearchHost> host_;
  SSearchDropdownList_1* box_ = nullptr;
  SOUI::SEdit* edit_ = nullptr;
  std::chrono::steady_clock::time_point now_;  // the box's clock, moved by the ticks
};

// ---------------------------------------------------------------- timing

TEST_F(SearchBoxTest, FillWaitsSixteenTicksAfterTheLastChangeAndFiftyOneAfterTheLastFill) {
  struct Step {
    int atTick;
    const wchar_t* text;  // null: a change notification with the text unchanged
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int ticks;
    std::vector<SearchHost::Fill> fills;
  };
  const Case cases[] = {
      {"three quick keys: one fill, with the whole text, 16 ticks after the last",
       {{0, L"应"}, {5, L"应用"}, {10, L"应用 a"}}, 60, {{26, L"应用 a", true}}},
      {"a change 10 ticks after a fill waits for the cool-down: 51 ticks after that fill",
       {{0, L"zz"}, {26, L"zzz"}}, 100, {{16, L"zz", false}, {67, L"zzz", false}}},
      {"a change after the cool-down is served 16 ticks later",
       {{0, L"zz"}, {80, L"zzz"}}, 120, {{16, L"zz", false}, {96, L"zzz", false}}},
      {"a notification with the same text asks for nothing",
       {{0, L"zz"}, {30, nullptr}}, 120, {{16, L"zz", false}}},
  };
  LoadApps(DefaultApps());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = std::make_unique<SearchHost>(&Store());
    Open();
    size_t next = 0;
    for (int t = 0; t <= c.ticks; ++t) {
      for (; next < c.steps.size() && c.steps[next].atTick == t; ++next) {
        if (c.steps[next].text) {
          Type(c.steps[next].text);
        } else {
          SOUI::EventRENotify same(edit_);
          same.iNotify = EN_CHANGE;
          edit_->FireEvent(same);
        }
      }
      Tick();
    }
    EXPECT_EQ(host_->fills, c.fills);
    host_->DestroyWindow();
  }
}

TEST_F(SearchBoxTest, OnlyTextChangesCountAndTheTimerIsTheBoxsOwn) {
  LoadApps(DefaultApps());
  Open();
  EXPECT_EQ(box_->GetDropDown(), nullptr);
  EXPECT_EQ(box_->TickTimerPeriod(), 0);
  // Another rich-edit notification starts nothing.
  SOUI::EventRENotify other(edit_);
  other.iNotify = EN_CHANGE + 1;
  edit_->FireEvent(other);
  EXPECT_EQ(box_->GetDropDown(), nullptr);
  EXPECT_EQ(box_->TickTimerPeriod(), 0);
  // The first change makes the (hidden) drop-down and starts timer 3 at 20 ms.
  edit_->SetWindowText(L"应用");
  ASSERT_NE(box_->GetDropDown(), nullptr);
  EXPECT_FALSE(box_->GetDropDown()->IsVisibleNative());
  EXPECT_EQ(box_->TickTimerPeriod(), 20);
  box_->KillTimer(3);
  // Other timer ids are not the box's.
  for (int i = 0; i < 20; ++i) box_->OnTimer(4);
  EXPECT_TRUE(host_->fills.empty());
  Tick(16);
  EXPECT_EQ(host_->fills.size(), 1u);
}

// The real timer, not stopped by the test: it runs from a change to its fill, rests during the
// cool-down (which then counts the time it rested) and after a search.
TEST_F(SearchBoxTest, TheTimerRunsOnlyWhileAFillWaits) {
  LoadApps(DefaultApps());
  Open();
  auto tickUntilFill = [&] {
    const size_t fills = host_->fills.size();
    for (int ticks = 1; ticks <= 200; ++ticks) {
      EXPECT_EQ(box_->TickTimerPeriod(), 20) << ticks;
      now_ += std::chrono::milliseconds(20);
      box_->OnTimer(3);
      if (host_->fills.size() > fills) return ticks;
    }
    return 0;
  };
  EXPECT_EQ(box_->TickTimerPeriod(), 0);
  edit_->SetWindowText(L"zz");
  EXPECT_EQ(tickUntilFill(), 16);
  EXPECT_EQ(box_->TickTimerPeriod(), 0) << "nothing waits during the cool-down";
  // 200 ms of rest count as ten ticks of the cool-down: served 51 ticks after the fill.
  now_ += std::chrono::milliseconds(200);
  edit_->SetWindowText(L"zzz");
  EXPECT_EQ(tickUntilFill(), 41);
  EXPECT_EQ(box_->TickTimerPeriod(), 0);
  // A rest past the cool-down: 16 ticks after the change.
  now_ += std::chrono::seconds(2);
  edit_->SetWindowText(L"zzzz");
  EXPECT_EQ(tickUntilFill(), 16);
  // A search drops the fill that waits, and the timer with it.
  now_ += std::chrono::seconds(2);
  edit_->SetWindowText(L"应用");
  EXPECT_EQ(box_->TickTimerPeriod(), 20);
  box_->SearchRan();
  EXPECT_EQ(box_->TickTimerPeriod(), 0);
  for (int i = 0; i < 100; ++i) box_->OnTimer(3);
  EXPECT_EQ(host_->fills.size(), 3u);
  Pump();  // an ended drop-down finishes on the next turn of the loop
  EXPECT_EQ(box_->GetDropDown(), nullptr);
}

// ---------------------------------------------------------------- answers

TEST_F(SearchBoxTest, AnswersShowTheMatchingNamesWithTheFirstSelected) {
  struct Case {
    const wchar_t* keyword;
    std::vector<std::wstring> rows;  // empty: nothing shown
  };
  // Search skips list 0, so a3 (only in 推荐安装) is never suggested.
  const Case cases[] = {
      {L"a", {}},                                                   // under two characters
      {L"zz", {}},                                                  // no match
      {L"a1", {L"应用 a1"}},                                        // one
      {L"应用", {L"应用 a1", L"应用 a2", L"应用 a4", L"应用 a5"}},  // n, in store order
  };
  LoadApps(DefaultApps());
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(ToNarrow(c.keyword));
    Suggest(c.keyword);
    ASSERT_FALSE(host_->fills.empty());
    EXPECT_EQ(host_->fills.back().keyText, c.keyword);
    if (c.rows.empty()) {
      // Ended with 2: gone, and no selected event.
      EXPECT_EQ(box_->GetDropDown(), nullptr);
      EXPECT_TRUE(host_->selections.empty());
    } else {
      SDropdownList_1* d = Shown();
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(Rows(), c.rows);
      EXPECT_EQ(d->GetListView()->GetSel(), 0);
      EXPECT_EQ(d->GetListView()->GetPanel(0)->FindChildByName(L"device_name_item")->GetWindowText(), c.rows[0]);
    }
    Tick(51);  // past the cool-down
  }
}

TEST_F(SearchBoxTest, SuggestionLookupIsFalseOutsideTheRows) {
  SDriverSearchAdapter adapter(nullptr);
  SOUI::SStringW text = L"unchanged";
  EXPECT_FALSE(adapter.SuggestionAt(0, &text));
  adapter.AddSuggestion(L"甲");
  adapter.AddSuggestion(L"乙");
  for (int index : {-1, 2, 3, 1000, INT32_MIN, INT32_MAX}) EXPECT_FALSE(adapter.SuggestionAt(index, &text)) << index;
  EXPECT_EQ(text, L"unchanged");
  EXPECT_TRUE(adapter.SuggestionAt(1, &text));
  EXPECT_EQ(text, L"乙");
  EXPECT_EQ(adapter.getCount(), 2);
}

// ---------------------------------------------------------------- placement

TEST_F(SearchBoxTest, DropDownOpensBelowOrAboveTheBoxNarrowerByTwentyAndAtMostMaxDropHeight) {
  struct Case {
    const char* what;
    const wchar_t* keyword;
    int roomBelow;        // screen pixels under the box; < 0: the host at the screen's top
    const wchar_t* align;  // dropAlign, or null for the layout's default (1)
    bool above;
    int height;
  };
  const Case cases[] = {
      {"one row below", L"b1", -1, nullptr, false, 27},
      {"ten rows need 252, capped at 120", L"应用", -1, nullptr, false, 120},
      {"left-aligned lies in the same place", L"应用", -1, L"0", false, 120},
      {"hexadecimal attribute", L"应用", -1, L"0x1", false, 120},
      {"just room below", L"b1", 27, nullptr, false, 27},
      {"one pixel short: above", L"b1", 26, nullptr, true, 27},
      {"near the bottom, the capped list above", L"应用", 60, nullptr, true, 120},
  };
  LoadApps(TenApps());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_ = std::make_unique<SearchHost>(&Store());
    Open();
    if (c.align) {
      EXPECT_TRUE(box_->SetAttribute(L"dropAlign", c.align));
    }
    if (c.roomBelow >= 0) {
      const CRect screen = host_->GetMonitorRect();
      const CRect r = BoxRect();
      const CRect w = host_->GetWindowRectScreen();
      host_->SetWindowPos(nullptr, w.left, w.top + (screen.bottom - c.roomBelow - r.bottom), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    Suggest(c.keyword);
    SDropdownList_1* d = Shown();
    ASSERT_NE(d, nullptr);
    if (std::wstring(c.keyword) == L"应用") {
      EXPECT_EQ(d->GetDesiredSize(), (SOUI::CSize{358, 252}));
    }
    const CRect r = BoxRect();
    const int top = c.above ? r.top - c.height - 1 : r.bottom - 1;
    EXPECT_EQ(d->GetWindowRectScreen(), CRect(r.left + 10, top, r.right - 10, top + c.height));
    EXPECT_EQ(box_->MaxDropHeight(), 120);
    host_->DestroyWindow();
  }
}

TEST_F(SearchBoxTest, BoxAttributesAreReadWithoutRegardToCase) {
  LoadApps(DefaultApps());
  Open();
  EXPECT_EQ(box_->DropAlign(), 1);
  EXPECT_TRUE(box_->SetAttribute(L"DROPALIGN", L"0"));
  EXPECT_TRUE(box_->SetAttribute(L"maxdropheight", L"0x40"));
  EXPECT_EQ(box_->DropAlign(), 0);
  EXPECT_EQ(box_->MaxDropHeight(), 64);
  EXPECT_FALSE(box_->SetAttribute(L"maxDropHeight", L"tall"));
  EXPECT_EQ(box_->MaxDropHeight(), 64);
  SOUI::SApplication::getSingleton().ClearLayoutWarnings();
}

TEST_F(SearchBoxTest, BoxWithoutItsEditFailsToBuildAndNeverAsks) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<window><searchDropdownList_1 name="b" id="70361"><edit name="other"/>
    <POPUPSTYLE_1><root><listview name="lv_dropdown_1"><template itemHeight="25"/></listview></root></POPUPSTYLE_1>
    </searchDropdownList_1></window>)"));
  SOUI::SWindow holder;
  EXPECT_FALSE(holder.InitFromXml(doc.first_child()));
  auto* box = holder.FindChildByName2<SSearchDropdownList_1>(L"b");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(holder.FindChildByName(L"lv_dropdown_1"), nullptr);  // the template, upper case too, is the box's
  holder.FindChildByName(L"other")->SetWindowText(L"应用");
  EXPECT_EQ(box->GetDropDown(), nullptr);
  EXPECT_EQ(box->TickTimerPeriod(), 0);
}

// ---------------------------------------------------------------- keys and mouse

// The first key makes the drop-down, hidden until its fill a third of a second later; keys
// typed meanwhile are the window's, so Return searches. The page the search shows is the
// answer: the fill that waited is dropped, and the list never opens over that page.
TEST_F(SearchBoxTest, ReturnTypedBeforeTheSuggestionsShowRunsTheSearchAndDropsThem) {
  LoadApps(DefaultApps());
  Open();
  Type(L"应用");
  ASSERT_NE(box_->GetDropDown(), nullptr);
  ASSERT_EQ(Shown(), nullptr);
  Key(Qt::Key_Down);
  Key(Qt::Key_Escape);
  Key(Qt::Key_Return);
  EXPECT_EQ(host_->keys, (std::vector<UINT>{VK_DOWN, VK_ESCAPE, VK_RETURN}));
  EXPECT_EQ(host_->searches, 1);
  Tick(120);
  EXPECT_TRUE(host_->fills.empty());
  EXPECT_EQ(box_->GetDropDown(), nullptr);
  const size_t before = host_->keys.size();
  // Typing on asks again; the hidden list heard none of the keys: the new one opens with row 0
  // selected.
  Type(L"应用 a");
  Tick(16);
  ASSERT_NE(Shown(), nullptr);
  EXPECT_EQ(Shown()->GetListView()->GetSel(), 0);
  // Shown, it takes them.
  Key(Qt::Key_Down);
  Key(Qt::Key_Return);
  EXPECT_EQ(host_->keys.size(), before);
  EXPECT_EQ(host_->selections, (std::vector<int>{1}));
}

TEST_F(SearchBoxTest, KeysDriveTheShownListAndReturnTakesTheSuggestion) {
  LoadApps(DefaultApps());
  Open();
  Type(L"应用");
  Key(Qt::Key_Return);
  EXPECT_EQ(host_->searches, 1);

  // Shown: down, down, up move the selection; Return takes it and is not a search.
  Type(L"应用 ");
  Tick(16);
  SDropdownList_1* d = Shown();
  ASSERT_NE(d, nullptr);
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  Key(Qt::Key_Up);
  EXPECT_EQ(d->GetListView()->GetSel(), 1);
  Key(Qt::Key_Return);
  EXPECT_EQ(host_->searches, 1);
  EXPECT_EQ(host_->selections, (std::vector<int>{1}));
  EXPECT_EQ(edit_->GetWindowText(), L"应用 a2");
  EXPECT_EQ(box_->GetDropDown(), nullptr);
  // The chosen name in the box opens no new list.
  Tick(120);
  EXPECT_EQ(host_->fills.size(), 1u);
  EXPECT_EQ(box_->GetDropDown(), nullptr);
  // Keys reach the window again.
  Key(Qt::Key_Return);
  EXPECT_EQ(host_->searches, 2);

  // Escape dismisses: no selection, the box keeps its text.
  Suggest(L"应用");
  ASSERT_NE(Shown(), nullptr);
  Key(Qt::Key_Escape);
  EXPECT_EQ(box_->GetDropDown(), nullptr);
  EXPECT_EQ(host_->selections, (std::vector<int>{1}));
  EXPECT_EQ(edit_->GetWindowText(), L"应用");

  // Dismissed by a fill with nothing to show, the list takes no keys either.
  Tick(51);
  Suggest(L"zz");
  Key(Qt::Key_Return);
  EXPECT_EQ(host_->searches, 3);
}

TEST_F(SearchBoxTest, ClickOnASuggestionChoosesItAndOnlyTheListsCommandStopsInTheBox) {
  LoadApps(TenApps());
  Open();
  Suggest(L"应用");
  SDropdownList_1* d = Shown();
  ASSERT_NE(d, nullptr);
  SListView* lv = d->GetListView();
  // The wheel over the window scrolls the list.
  QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(host_->Widget(), &wheel);
  EXPECT_GT(lv->GetScrollPos(), 0);
  lv->SetScrollPos(0);
  // Another control's command reaches the window unchanged.
  ASSERT_TRUE(host_->ClickByName(L"btn_navi_search_1"));
  EXPECT_EQ(host_->commands, (std::vector<std::wstring>{L"btn_navi_search_1"}));
  ASSERT_TRUE(d->SimulateClick(lv->GetPanel(2)));
  Pump();
  EXPECT_EQ(host_->selections, (std::vector<int>{2}));
  EXPECT_EQ(edit_->GetWindowText(), L"应用 b2");
  EXPECT_EQ(host_->commands, (std::vector<std::wstring>{L"btn_navi_search_1"}));
  EXPECT_EQ(box_->GetDropDown(), nullptr);
}

// The caption strip with the list open, as the user sees it; written as a PNG for a look.
TEST_F(SearchBoxTest, OpenListDrawsTheSelectedRowAndTheNames) {
  LoadApps(DefaultApps());
  Open();
  Suggest(L"应用");
  SDropdownList_1* d = Shown();
  ASSERT_NE(d, nullptr);
  const CRect host = host_->GetWindowRectScreen();
  const CRect popup = d->GetWindowRectScreen();
  const QImage list = d->Grab();
  ASSERT_EQ(list.size(), QSize(popup.Width(), popup.Height()));
  QImage shot(host.Width(), popup.bottom - host.top + 20, QImage::Format_ARGB32_Premultiplied);
  shot.fill(Qt::lightGray);
  {
    QPainter p(&shot);
    p.drawImage(0, 0, host_->Grab());
    p.drawImage(popup.left - host.left, popup.top - host.top, list);
  }
  if (const char* dir = std::getenv("TESSALY_VIEWS_PREVIEW_DIR")) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/search-dropdown.png")));
  }
  // Border and rows: white, then row 0 in the selected colour, row 1 white; names drawn in each.
  auto rgb = [&](int x, int y) { return list.pixelColor(x, y).name().toStdString(); };
  EXPECT_EQ(rgb(0, 0), "#ffffff");
  EXPECT_EQ(rgb(3, 13), "#e4f0fc");
  EXPECT_EQ(rgb(3, 38), "#ffffff");
  auto inked = [&](int top) {
    for (int y = top; y < top + 25; ++y)
      for (int x = 7; x < 120; ++x)
        if (list.pixelColor(x, y).lightness() < 128) return true;
    return false;
  };
  EXPECT_TRUE(inked(1));
  EXPECT_TRUE(inked(26));
  EXPECT_TRUE(inked(1 + 3 * 25));
  EXPECT_EQ(list.height(), 4 * 25 + 2);
}

TEST_F(SearchBoxTest, DestroyingTheWindowWithTheListOpenChoosesNothing) {
  LoadApps(DefaultApps());
  Open();
  Suggest(L"应用");
  ASSERT_NE(Shown(), nullptr);
  host_->DestroyWindow();
  EXPECT_TRUE(host_->selections.empty());
  Pump(20);
}

}  // namespace
}  // namespace tessaly::views_test
