// What a host repaints: the rectangle of what changed, and each scaled picture scaled once.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

#include "toolkit/tests/TestEnv.h"

using namespace SOUI;
using soui_test::PumpUntil;

namespace {

QRect ToQ(const CRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

class Labels : public SAdapterBase {
 public:
  int getCount() override { return 5; }
  void getView(int position, SWindow* item, pugi::xml_node tpl) override {
    if (item->GetChildrenCount() == 0) item->InitFromXml(tpl);
    item->FindChildByName(L"label")->SetWindowText((L"行 " + std::to_wstring(position)).c_str());
  }
};

class PaintHost : public SHostWnd {
 public:
  PaintHost() : SHostWnd(L"LAYOUT:XML_PAINT") {}
  bool RepaintAsked() const { return redrawPending_; }
};

// The timers Qt runs for `o` and its children (a line edit's caret blinks on one of them).
size_t TimersOf(QObject* o) {
  size_t n = QAbstractEventDispatcher::instance()->registeredTimers(o).size();
  for (QObject* child : o->findChildren<QObject*>()) n += QAbstractEventDispatcher::instance()->registeredTimers(child).size();
  return n;
}

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(host.Create(), nullptr);
    auto* rows = new Labels();
    host.FindChildByName2<SListView>(L"lv")->SetAdapter(rows);
    rows->Release();
    host.SetPaintRecorder(&record);
    host.ShowWindow(SW_SHOWNORMAL);
    // The first frame paints everything.
    ASSERT_TRUE(PumpUntil([&] { return !record.rects.empty() && !host.RepaintAsked(); }));
    EXPECT_EQ(record.rects.front(), QRect(0, 0, 300, 200));
    Forget();
  }
  void TearDown() override { host.DestroyWindow(); }
  void Forget() {
    soui_test::Pump(20);
    record = {};
  }
  // Waits for the next paint; true when it came.
  bool NextPaint() {
    return PumpUntil([&] { return !record.rects.empty() && !host.RepaintAsked(); });
  }
  // Every rectangle painted lies within `area`, and no window outside it drew.
  void ExpectOnly(const QRect& area, const std::vector<const SWindow*>& allowed, const std::string& what) {
    for (const QRect& r : record.rects) EXPECT_TRUE(area.contains(r)) << what << ": painted outside";
    for (const SWindow* w : record.painted)
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), w), allowed.end()) << what << ": drew " << w->GetObjectClass();
  }

  PaintHost host;
  SHostWnd::PaintRecord record;
};

TEST_F(PaintTest, OneControlsChangeRepaintsItsRectangleOnly) {
  SWindow* a = host.FindChildByName(L"btn_a");
  SWindow* pic = host.FindChildByName(L"pic");
  QImage red(8, 8, QImage::Format_ARGB32_Premultiplied);
  red.fill(Qt::red);
  IBitmap* bmp = nullptr;
  ASSERT_TRUE(SApplication::getSingleton().GetRenderFactory()->CreateBitmap(red, &bmp));
  struct Case {
    const char* what;
    SWindow* target;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"hover", a, [&] { host.DispatchMouseMove(soui_test::Centre(a)); }},
      {"text", a, [&] { a->SetWindowText(L"丙"); }},
      {"picture", pic, [&] { static_cast<SImageWnd*>(pic)->SetImage(bmp); }},
  };
  for (const Case& c : cases) {
    c.change();
    ASSERT_TRUE(NextPaint()) << c.what;
    ExpectOnly(ToQ(c.target->GetWindowRect()), {host.GetRoot(), c.target}, c.what);
    EXPECT_NE(std::find(record.painted.begin(), record.painted.end(), c.target), record.painted.end()) << c.what;
    Forget();
  }
  bmp->Release();
}

TEST_F(PaintTest, ARowRefreshRepaintsThatRowOnly) {
  auto* lv = host.FindChildByName2<SListView>(L"lv");
  SItemPanel* row = lv->GetPanel(2);
  ASSERT_NE(row, nullptr);
  static_cast<SAdapterBase*>(lv->GetAdapter())->notifyItemDataChanged(2);
  ASSERT_TRUE(NextPaint());
  ExpectOnly(ToQ(lv->PanelRect(2)), {host.GetRoot(), lv, row, row->FindChildByName(L"label")}, "row 2");
  // A change inside a row, too.
  Forget();
  row->FindChildByName(L"label")->SetWindowText(L"改");
  ASSERT_TRUE(NextPaint());
  ExpectOnly(ToQ(lv->PanelRect(2)), {host.GetRoot(), lv, row, row->FindChildByName(L"label")}, "label of row 2");
}

TEST_F(PaintTest, AfterPartialRepaintsTheWindowShowsWhatAWholeRepaintDraws) {
  auto* lv = host.FindChildByName2<SListView>(L"lv");
  for (const wchar_t* name : {L"btn_a", L"btn_b"}) {
    host.DispatchMouseMove(soui_test::Centre(host.FindChildByName(name)));
    ASSERT_TRUE(NextPaint());
    Forget();
  }
  for (int row : {0, 1, 2}) {
    host.DispatchMouseMove(soui_test::Centre(lv->GetPanel(row)));
    ASSERT_TRUE(NextPaint());
    Forget();
  }
  lv->GetPanel(1)->FindChildByName(L"label")->SetWindowText(L"新的文字");
  ASSERT_TRUE(NextPaint());
  const QImage shown = host.Widget()->screen()->grabWindow(host.Widget()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage whole = host.Grab().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), whole.size());
  // The edit is a native child, drawn alike in both.
  EXPECT_TRUE(shown == whole) << "a partial repaint left stale pixels";
}

TEST_F(PaintTest, ACaretBlinksWithinItsEditAndOnlyWhileTheEditHasTheFocus) {
  auto* ed = host.FindChildByName2<SEdit>(L"ed");
  QLineEdit* native = ed->NativeEdit();
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(TimersOf(native), 0u) << "an edit without the focus blinks no caret";
  QApplication::setActiveWindow(host.Widget());
  native->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return native->hasFocus(); }));
  EXPECT_GT(TimersOf(native), 0u);
  // Two blinks: each repaints the caret's own few pixels of the host, and draws only the
  // windows below it.
  for (int blink = 0; blink < 2; ++blink) {
    Forget();
    ASSERT_TRUE(NextPaint()) << blink;
    ExpectOnly(ToQ(ed->GetWindowRect()), {host.GetRoot(), ed}, "caret");
    for (const QRect& r : record.rects) EXPECT_LT(r.width(), 20) << "more than a caret";
  }
  native->clearFocus();
  ASSERT_TRUE(PumpUntil([&] { return !native->hasFocus(); }));
  EXPECT_EQ(TimersOf(native), 0u) << "the caret stops with the focus";
}

TEST(ScaledPictures, ARepeatedPaintScalesAPictureOnce) {
  SHostWnd host(L"LAYOUT:XML_PAINT");
  ASSERT_NE(host.Create(), nullptr);
  IRenderFactory* render = SApplication::getSingleton().GetRenderFactory();
  QImage blue(10, 10, QImage::Format_ARGB32_Premultiplied);
  blue.fill(QColor(0, 0, 255));
  IBitmap* bmp = nullptr;
  ASSERT_TRUE(render->CreateBitmap(blue, &bmp));
  auto* pic = host.FindChildByName2<SImageWnd>(L"pic");
  QImage frame(300, 200, QImage::Format_ARGB32_Premultiplied);
  host.RenderTo(&frame);  // the buttons' skins, stretched to their size
  pic->SetImage(bmp);
  const RenderStats start = render->GetRenderStats();
  host.RenderTo(&frame);
  const RenderStats first = render->GetRenderStats();
  EXPECT_EQ(first.scaled, start.scaled + 1);
  host.RenderTo(&frame);
  const RenderStats second = render->GetRenderStats();
  EXPECT_EQ(second.scaled, first.scaled) << "scaled again";
  EXPECT_GT(second.reused, first.reused);
  EXPECT_EQ(soui_test::Rgb(frame, 170, 30), "#0000ff");
  // Another size is another copy.
  pic->Move(CRect(150, 10, 180, 40));
  host.RenderTo(&frame);
  EXPECT_EQ(render->GetRenderStats().scaled, second.scaled + 1);
  bmp->Release();
  host.DestroyWindow();
}

}  // namespace
