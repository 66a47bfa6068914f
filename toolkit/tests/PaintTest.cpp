// What a host repaints: the rectangle of what changed, and each scaled picture scaled once.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/tests/TestEnv.h"

using namespace SOUI;
using soui_test::PumpUntil;

namespace {

// Drives a real host window and checks, through a record of painted rectangles and drawn windows,
// that one change repaints no more than its own area. The fixture creates the host, waits out the
// first full frame and clears the record; a test then makes a change, waits for the next paint and
// compares the record with what it allows. The record has to be cleared between changes, because
// the wait only looks for a non-empty one. The picture tests further down draw into images
// instead, comparing pixels or counting the scaled copies the renderer made.
QRect ToQ(const CRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

class Labels : public SAdapterBase {
 public:
  int getCount() override { return 5; }
  void getView(int position, SWindow* item, pugi::xml_node tpl) override {
    // The template is expanded only into an empty panel; a panel handed in again keeps its
    // children and just gets a new text.
    if (item->GetChildrenCount() == 0) item->InitFromXml(tpl);
    item->FindChildByName(L"label")->SetWindowText((L"行 " + std::to_wstring(position)).c_str());
  }
};

// Opens the inherited pending flag to the tests, which lets them tell a finished paint from one
// that is still due.
class PaintHost : public SHostWnd {
 public:
  PaintHost() : SHostWnd(L"LAYOUT:XML_PAINT") {}
  bool RepaintAsked() const { return redrawPending_; }
};

// The timers Qt runs for `o` and its children (a line edit's caret blinks on one of them).
size_t TimersOf(QObject* o) {
  size_t n = QAbstractEventDispatcher::instance()->registeredTimers(o).size();
  // findChildren goes down the whole tree but leaves out the object itself, so the object's own
  // timers are counted separately above.
  for (QObject* child : o->findChildren<QObject*>()) n += QAbstractEventDispatcher::instance()->registeredTimers(child).size();
  return n;
}

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(host.Create(), nullptr);
    auto* rows = new Labels();
    host.FindChildByName2<SListView>(L"lv")->SetAdapter(rows);
    // Gives up the fixture's reference once the list has the adapter; `rows` must not be used
    // after this.
    rows->Release();
    // The recorder is set before the window is shown, otherwise the first frame would go
    // unrecorded and the wait below could time out.
    host.SetPaintRecorder(&record);
    host.ShowWindow(SW_SHOWNORMAL);
    // The first frame paints everything.
    ASSERT_TRUE(PumpUntil([&] { return !record.rects.empty() && !host.RepaintAsked(); }));
    // A new window has no earlier pixels to keep, so its first rectangle has to be the full 300 x
    // 200.
    EXPECT_EQ(record.rects.front(), QRect(0, 0, 300, 200));
    Forget();
  }
  void TearDown() override { host.DestroyWindow(); }
  void Forget() {
    // Paints still on their way land in the old record during this pump and are dropped with it,
    // so they can't be taken for the result of the next change.
    soui_test::Pump(20);
    record = {};
  }
  // Waits for the next paint; true when it came.
  bool NextPaint() {
    // A non-empty record alone is not enough: another repaint may already be asked for, and its
    // rectangles would be missing from the check.
    return PumpUntil([&] { return !record.rects.empty() && !host.RepaintAsked(); });
  }
  // Every rectangle painted lies within `area`, and no window outside it drew.
  void ExpectOnly(const QRect& area, const std::vector<const SWindow*>& allowed, const std::string& what) {
    // QRect::contains accepts shared edges, so a repaint of exactly `area` passes. So does an
    // empty record, which is why callers wait for a paint first.
    for (const QRect& r : record.rects) EXPECT_TRUE(area.contains(r)) << what << ": painted outside";
    // Windows behind the target, such as the root, are drawn again as its background and must be
    // listed in `allowed` as well.
    for (const SWindow* w : record.painted)
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), w), allowed.end()) << what << ": drew " << w->GetObjectClass();
  }

  PaintHost host;
  // The host writes here through the pointer given in SetUp, so the object is reset in place, and
  // TearDown destroys the window before it goes away.
  SHostWnd::PaintRecord record;
};

TEST_F(PaintTest, OneControlsChangeRepaintsItsRectangleOnly) {
  SWindow* a = host.FindChildByName(L"btn_a");
  SWindow* pic = host.FindChildByName(L"pic");
  QImage red(8, 8, QImage::Format_ARGB32_Premultiplied);
  red.fill(Qt::red);
  IBitmap* bmp = nullptr;
  ASSERT_TRUE(SApplication::getSingleton().GetRenderFactory()->CreateBitmap(red, &bmp));
  // `target` is the window whose rectangle bounds the repaint and which has to draw itself.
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
    // ExpectOnly would be content if the root alone had drawn, so the target's own drawing is
    // checked separately.
    EXPECT_NE(std::find(record.painted.begin(), record.painted.end(), c.target), record.painted.end()) << c.what;
    Forget();
  }
  bmp->Release();
}

// The root, the list, the row and its label lie on top of each other within the row's rectangle,
// so these four may draw; a neighbouring row may not.
TEST_F(PaintTest, ARowRefreshRepaintsThatRowOnly) {
  auto* lv = host.FindChildByName2<SListView>(L"lv");
  // This pointer is used again after the refresh, so the test also relies on the list refilling
  // the same panel instead of putting another in its place.
  SItemPanel* row = lv->GetPanel(2);
  ASSERT_NE(row, nullptr);
  // The cast holds because SetUp gave the list a Labels adapter.
  static_cast<SAdapterBase*>(lv->GetAdapter())->notifyItemDataChanged(2);
  ASSERT_TRUE(NextPaint());
  ExpectOnly(ToQ(lv->PanelRect(2)), {host.GetRoot(), lv, row, row->FindChildByName(L"label")}, "row 2");
  // A change inside a row, too.
  Forget();
  // This change bypasses the adapter, so the repaint has to start from the label itself and still
  // stay within its row.
  row->FindChildByName(L"label")->SetWindowText(L"改");
  ASSERT_TRUE(NextPaint());
  ExpectOnly(ToQ(lv->PanelRect(2)), {host.GetRoot(), lv, row, row->FindChildByName(L"label")}, "label of row 2");
}

// Moving the pointer from one control to the next changes the look of both the one left and the
// one entered. A rectangle missed on the way would keep its old pixels on the screen, and the
// comparison at the end would find them.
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
  // grabWindow reads the screen, where the partial repaints have added up, while Grab supplies the
  // whole picture to hold against it. Both get the same pixel format, so that only colours are
  // compared.
  const QImage shown = host.Widget()->screen()->grabWindow(host.Widget()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage whole = host.Grab().convertToFormat(QImage::Format_RGB32);
  // Images of different sizes are unequal too, so checking the size first keeps that case from
  // being reported as stale pixels.
  ASSERT_EQ(shown.size(), whole.size());
  // The edit is a native child, drawn alike in both.
  EXPECT_TRUE(shown == whole) << "a partial repaint left stale pixels";
}

// Qt blinks the caret from a timer, so the number of timers shows whether an edit blinks: none at
// first, some with the focus, none again after it is lost.
TEST_F(PaintTest, ACaretBlinksWithinItsEditAndOnlyWhileTheEditHasTheFocus) {
  auto* ed = host.FindChildByName2<SEdit>(L"ed");
  QLineEdit* native = ed->NativeEdit();
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(TimersOf(native), 0u) << "an edit without the focus blinks no caret";
  // A widget gets the keyboard focus only within the active window, and activation arrives through
  // events, hence the wait after setFocus.
  QApplication::setActiveWindow(host.Widget());
  native->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return native->hasFocus(); }));
  EXPECT_GT(TimersOf(native), 0u);
  // Two blinks: each repaints the caret's own few pixels of the host, and draws only the
  // windows below it.
  for (int blink = 0; blink < 2; ++blink) {
    // Drops the paint caused by gaining the focus on the first pass and the previous blink on the
    // second, so each pass waits for a blink of its own.
    Forget();
    ASSERT_TRUE(NextPaint()) << blink;
    ExpectOnly(ToQ(ed->GetWindowRect()), {host.GetRoot(), ed}, "caret");
    // ExpectOnly would also accept a repaint of the entire edit; the width limit is what narrows
    // it to a caret.
    for (const QRect& r : record.rects) EXPECT_LT(r.width(), 20) << "more than a caret";
  }
  native->clearFocus();
  ASSERT_TRUE(PumpUntil([&] { return !native->hasFocus(); }));
  EXPECT_EQ(TimersOf(native), 0u) << "the caret stops with the focus";
}

// A decoded picture from `img`, through the image decoder as skins get theirs.
IBitmap* Decode(const QImage& img) {
  // PNG is lossless, so the decoder sees the same colours and alpha as `img`. The caller releases
  // the result; a failed save or decode gives null.
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  if (!img.save(&out, "PNG")) return nullptr;
  IBitmap* bmp = nullptr;
  IImgDecoderFactory* dec = SApplication::getSingleton().GetRenderFactory()->GetImgDecoderFactory();
  return dec->DecodeImage(png.constData(), static_cast<size_t>(png.size()), &bmp) ? bmp : nullptr;
}

// Returns the largest gap in a single channel, alpha included: #1e78c8 against #1e78c9 gives 1,
// from the blue byte. Different sizes give 256, more than two bytes can differ, so they fail
// against a small tolerance.
int MaxChannelDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int shift : {0, 8, 16, 24}) most = std::max(most, std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)));
    }
  return most;
}

// A 40x30 picture drawn every way a skin draws one: as it is, stretched, shrunk, by slices
// (translucent, partly outside, moved) and as a nine-patch.
QImage DrawEveryWaySkinsDo(IRenderFactory* render, IBitmap* bmp) {
  QImage canvas(160, 100, QImage::Format_ARGB32_Premultiplied);
  // The opaque ground makes translucent pieces show up as blended colours.
  canvas.fill(QColor(250, 250, 250));
  IRenderTarget* rt = nullptr;
  EXPECT_TRUE(render->CreateRenderTarget(&canvas, &rt));
  if (rt == nullptr) return canvas;
  rt->DrawBitmap(QRect(0, 0, 40, 30), bmp, QRect(0, 0, 40, 30), 255);      // as it is
  rt->DrawBitmap(QRect(45, 0, 70, 40), bmp, QRect(0, 0, 40, 30), 255);     // stretched
  rt->DrawBitmap(QRect(120, 0, 30, 20), bmp, QRect(0, 0, 40, 30), 255);    // shrunk
  rt->DrawBitmap(QRect(0, 45, 20, 30), bmp, QRect(20, 0, 20, 30), 120);    // a slice, translucent
  // The source starts at 35,25 in a 40 x 30 picture, so only 5 x 5 of the 10 x 10 pixels asked for
  // exist.
  rt->DrawBitmap(QRect(25, 45, 10, 10), bmp, QRect(35, 25, 10, 10), 255);  // partly outside
  // The slice below lands at 3,82 on the canvas; the opposite move afterwards puts the origin back
  // for the nine-patch.
  rt->Translate(3, 2);
  rt->DrawBitmap(QRect(0, 80, 15, 12), bmp, QRect(5, 6, 15, 12), 255);  // a slice, moved
  rt->Translate(-3, -2);
  // Margins of 9 leave a 22 x 12 centre in the source, which has to fill 72 x 32 in the
  // destination.
  rt->DrawBitmap9Patch(QRect(45, 45, 90, 50), bmp, QRect(0, 0, 40, 30), QMargins(9, 9, 9, 9), 200);
  rt->Release();
  return canvas;
}

// The decoder reduces a picture of one colour, while CreateBitmap keeps its pixels, so the second
// serves as the reference for the first. An opaque and a translucent colour are tried.
TEST(OneColourPictures, KeepTheirColourAndDrawAsAFullPictureWouldWithoutScaledCopies) {
  IRenderFactory* render = SApplication::getSingleton().GetRenderFactory();
  for (const QColor colour : {QColor(30, 120, 200), QColor(200, 40, 0, 128)}) {
    QImage flat(40, 30, QImage::Format_ARGB32);
    flat.fill(colour);
    IBitmap* kept = Decode(flat);
    IBitmap* full = nullptr;
    ASSERT_TRUE(kept);
    ASSERT_TRUE(render->CreateBitmap(flat, &full));
    EXPECT_EQ(kept->Size(), QSize(40, 30));
    // Four bytes are one 32-bit pixel; the full picture would take 40 * 30 * 4 = 4800.
    EXPECT_LE(kept->Image().sizeInBytes(), 4) << "no pixels beyond the colour";
    EXPECT_EQ(kept->Pixels(), full->Image());
    ASSERT_FALSE(full->UniformColor()) << "a made bitmap stays as made";

    // Drawn both ways, every way a skin draws: the same pixels.
    const auto draw = [&](IBitmap* bmp) { return DrawEveryWaySkinsDo(render, bmp); };
    const QImage expected = draw(full);
    // Read after the reference is drawn, so the copies made for `full` don't count against `kept`.
    const RenderStats before = render->GetRenderStats();
    // Qt rounds a translucent picture's opacity down by one level where a fill keeps it.
    EXPECT_LE(MaxChannelDifference(draw(kept), expected), 1) << soui_test::Rgb(colour);
    EXPECT_EQ(render->GetRenderStats().scaled, before.scaled) << "a scaled copy was made";
    kept->Release();
    full->Release();
  }
  // One pixel off, at the very end: the whole picture is kept.
  QImage almost(40, 30, QImage::Format_ARGB32);
  almost.fill(QColor(30, 120, 200));
  // Only the blue of the last pixel differs, 201 against 200, so a test for one colour that
  // sampled or stopped early would be caught.
  almost.setPixelColor(39, 29, QColor(30, 120, 201));
  IBitmap* bmp = Decode(almost);
  ASSERT_TRUE(bmp);
  EXPECT_FALSE(bmp->UniformColor());
  EXPECT_EQ(bmp->Image().size(), QSize(40, 30));
  bmp->Release();
}

// A band: each row (or, across, each column) the same run of colours with a one-pixel rule.
QImage Band(QSize size, bool rowsAlike, int alpha) {
  QImage band(size, QImage::Format_ARGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      // The other coordinate is never used, which is what makes the rows (or columns) identical.
      const int along = rowsAlike ? x : y;
      // Red falls by 4 a pixel, from 200 to 44 at position 39; a run longer than 51 pixels would
      // take it below zero.
      band.setPixelColor(x, y, along == 7 ? QColor(20, 20, 20, alpha) : QColor(200 - 4 * along, 90 + along, 40, alpha));
    }
  return band;
}

TEST(LinePictures, KeepOneRowOrColumnAndDrawAsTheFullPictureWould) {
  IRenderFactory* render = SApplication::getSingleton().GetRenderFactory();
  struct Case {
    bool rowsAlike;
    int alpha;
  };
  for (const Case c : {Case{true, 255}, Case{false, 255}, Case{true, 140}, Case{false, 140}}) {
    SCOPED_TRACE(std::string(c.rowsAlike ? "rows" : "columns") + " alike, alpha " + std::to_string(c.alpha));
    const QImage band = Band(QSize(40, 30), c.rowsAlike, c.alpha);
    IBitmap* kept = Decode(band);
    IBitmap* full = nullptr;
    ASSERT_TRUE(kept);
    ASSERT_TRUE(render->CreateBitmap(band, &full));
    EXPECT_EQ(kept->Size(), QSize(40, 30));
    // The dark rule and the changing colours rule out the one-colour form, so a saving here can
    // only come from keeping a line.
    EXPECT_FALSE(kept->UniformColor());
    EXPECT_EQ(kept->Image().size(), c.rowsAlike ? QSize(40, 1) : QSize(1, 30)) << "one line kept";
    EXPECT_EQ(kept->Pixels(), full->Image());

    const auto draw = [&](IBitmap* bmp) { return DrawEveryWaySkinsDo(render, bmp); };
    const QImage expected = draw(full);
    EXPECT_LE(MaxChannelDifference(draw(kept), expected), 1);
    kept->Release();
    full->Release();
  }
  // A row that differs: the whole picture is kept.
  QImage almost = Band(QSize(40, 30), true, 255);
  // The odd pixel is the last of the last row, so all rows have to be compared before one may
  // stand for the rest.
  almost.setPixelColor(39, 29, QColor(1, 2, 3));
  IBitmap* bmp = Decode(almost);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->Image().size(), QSize(40, 30));
  bmp->Release();
}

// The renderer's counters run on across tests, so only differences between two readings mean
// anything here.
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
  // Drawn before the first reading, so that copies made for the skins are not mixed up with the
  // one made for the picture.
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
