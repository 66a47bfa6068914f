// Layouts: every element kind builds, lays out and draws where the layout says.
#include <gtest/gtest.h>

#include "toolkit/tests/TestEnv.h"

using namespace SOUI;
using soui_test::Rgb;

namespace {

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { SApplication::getSingleton().ClearLayoutWarnings(); }
  QImage Render(SHostWnd& host) {
    host.EnsureLayout();
    const CRect r = host.GetRoot()->GetWindowRect();
    QImage img(r.Width(), r.Height(), QImage::Format_ARGB32_Premultiplied);
    host.RenderTo(&img);
    return img;
  }
};

TEST_F(LayoutTest, EveryKindBuildsWithoutReports) {
  SHostWnd host(L"LAYOUT:XML_ALL");
  ASSERT_NE(host.Create(), nullptr);
  EXPECT_TRUE(SApplication::getSingleton().LayoutWarnings().empty())
      << SApplication::getSingleton().LayoutWarnings().front();
  EXPECT_EQ(host.GetLayoutName(), L"allWindow");
  EXPECT_TRUE(host.IsTranslucent());
  struct Kind {
    const wchar_t* name;
    const wchar_t* cls;
  };
  for (const Kind& k : {Kind{L"cap", L"caption"}, Kind{L"btn_ok", L"imgbtn"}, Kind{L"chk", L"check"},
                        Kind{L"r1", L"radio"}, Kind{L"txt", L"text"}, Kind{L"lnk", L"link"}, Kind{L"pic", L"img"},
                        Kind{L"bar", L"progress"}, Kind{L"busy", L"animateimg"}, Kind{L"sep", L"line"},
                        Kind{L"ed", L"edit"}, Kind{L"tabs", L"tabctrl"}, Kind{L"lv", L"listview"},
                        Kind{L"p1text", L"text"}}) {
    SWindow* w = host.FindChildByName(k.name);
    ASSERT_NE(w, nullptr) << WideToUtf8(k.name);
    EXPECT_EQ(std::wstring(w->GetObjectClass()), k.cls);
  }
  // Object defaults, then the class, then the element's own attributes.
  auto* bar = host.FindChildByName2<SProgress>(L"bar");
  EXPECT_EQ(bar->GetValue(), 20);
  EXPECT_EQ(host.FindChildByName(L"lnk")->CurrentTextColor(), QColor(0x22, 0x22, 0xff));
  EXPECT_EQ(host.FindChildByName(L"txt")->GetFont().pixelSize(), 20);
  EXPECT_TRUE(host.FindChildByName(L"r1")->IsChecked());
  EXPECT_EQ(host.FindChildByName(L"title")->GetFont().family(), QStringLiteral("Noto Sans CJK SC"));
}

TEST_F(LayoutTest, ChildrenNeverDrawOutsideTheirParent) {
  SHostWnd host(L"LAYOUT:XML_CLIP");
  ASSERT_NE(host.Create(), nullptr);
  const QImage img = Render(host);
  // A child wider than its parent: its part inside shows, the rest does not.
  EXPECT_EQ(Rgb(img, 20, 15), "#ff0000");
  EXPECT_EQ(Rgb(img, 49, 15), "#ff0000");
  EXPECT_EQ(Rgb(img, 50, 15), "#ffffff");
  EXPECT_EQ(Rgb(img, 100, 15), "#ffffff");
  // A text sized to its content, in a narrower button: its box stops at the button's edge
  // (the text is elided there) and nothing is drawn right of the button.
  EXPECT_EQ(host.FindChildByName(L"long")->GetWindowRect().Width(), 40);
  bool inside = false, outside = false;
  for (int y = 30; y < 55; ++y) {
    for (int x = 10; x < 160; ++x) {
      if (Rgb(img, x, y) == "#ffffff") continue;
      (x < 50 ? inside : outside) = true;
    }
  }
  EXPECT_TRUE(inside);
  EXPECT_FALSE(outside);
}

TEST_F(LayoutTest, UnknownNamesAreReportedOnceAndNotGuessed) {
  SHostWnd a(L"LAYOUT:XML_BAD");
  ASSERT_NE(a.Create(), nullptr);
  SHostWnd b(L"LAYOUT:XML_BAD");
  ASSERT_NE(b.Create(), nullptr);
  const auto& w = SApplication::getSingleton().LayoutWarnings();
  ASSERT_EQ(w.size(), 2u) << (w.empty() ? "" : w.front());
  EXPECT_EQ(w[0], "unknown attribute window.colour");
  EXPECT_EQ(w[1], "unknown element <blink>");
  EXPECT_EQ(a.FindChildByName(L"b"), nullptr);

  SHostWnd missing(L"LAYOUT:XML_NOWHERE");
  EXPECT_EQ(missing.Create(), nullptr);
}

TEST_F(LayoutTest, DrawsEachKindAtItsPlace) {
  SHostWnd host(L"LAYOUT:XML_ALL");
  ASSERT_NE(host.Create(), nullptr);
  QImage img = Render(host);
  ASSERT_EQ(img.size(), QSize(400, 300));
  // Root frame: the nine-patch border keeps 3 pixels; the inner window is white inside it.
  EXPECT_EQ(Rgb(img, 1, 150), "#000000");
  EXPECT_EQ(Rgb(img, 399 - 1, 150), "#000000");
  EXPECT_EQ(Rgb(img, 200, 1), "#000000");
  EXPECT_EQ(Rgb(img, 200, 30), "#ffffff");
  // Image button at inner (10,50) 40x20: slice 0 (red); "-25,5" in the caption: natural 20x10.
  EXPECT_EQ(Rgb(img, 5 + 12, 3 + 52), "#ff0000");
  const CRect close = host.FindChildByName(L"btn_close")->GetWindowRect();
  EXPECT_EQ(close, CRect(395 - 25, 8, 395 - 5, 18));
  // Check box at (60,50): 16x16, unchecked normal slice (red).
  EXPECT_EQ(Rgb(img, 5 + 68, 3 + 58), "#ff0000");
  // Radio r1 checked: slice 4 (yellow); r2 unchecked (red).
  EXPECT_EQ(Rgb(img, 5 + 108, 3 + 58), "#ffff00");
  EXPECT_EQ(Rgb(img, 5 + 108, 3 + 78), "#ff0000");
  // Progress 20 of 100 over 100 pixels: position skin on the first 20, background after.
  EXPECT_EQ(Rgb(img, 5 + 45, 3 + 85), "#008000");
  EXPECT_EQ(Rgb(img, 5 + 100, 3 + 85), "#ffffff");
  // Line: one pixel of #555555 at x 170.
  EXPECT_EQ(Rgb(img, 5 + 170, 3 + 85), "#555555");
  // Centred square and the far corner.
  EXPECT_EQ(Rgb(img, 200, 3 + 145), "#ff00ff");
  EXPECT_EQ(Rgb(img, 395 - 10, 293 - 10), "#00ffff");
  // A margin of 2 all round: the band is drawn in the border colour and clips the children
  // (the blue child reaches 4 pixels past the client's right edge, over the band and beyond).
  EXPECT_EQ(Rgb(img, 5 + 10, 3 + 200), "#ff0000");
  EXPECT_EQ(Rgb(img, 5 + 29, 3 + 210), "#ff0000");
  EXPECT_EQ(Rgb(img, 5 + 20, 3 + 210), "#ffffff");
  EXPECT_EQ(Rgb(img, 5 + 26, 3 + 204), "#0000ff");
  EXPECT_EQ(Rgb(img, 5 + 28, 3 + 204), "#ff0000");
  EXPECT_EQ(Rgb(img, 5 + 30, 3 + 204), "#ffffff");
  // Offset -0.5,-0.5 moves the 40x20 text by (-20,-10).
  EXPECT_EQ(host.FindChildByName(L"shifted")->GetWindowRect(), CRect(5 + 280, 3 + 90, 5 + 320, 3 + 110));
  // Tab control shows page 1 only (blue), with an included layout; page 0 (red) is hidden.
  EXPECT_EQ(Rgb(img, 5 + 100, 3 + 170), "#0000ff");
  EXPECT_EQ(Rgb(img, 5 + 11, 3 + 121), "#0000ff");  // tabHeight 0: no strip, the page starts at the top
  EXPECT_FALSE(host.FindChildByName(L"p0fill")->IsVisible(true));
  // Text is drawn: some pixel of the title differs from the white background.
  const CRect t = host.FindChildByName(L"txt")->GetWindowRect();
  bool inked = false;
  for (int y = t.top; y < t.bottom && !inked; ++y)
    for (int x = t.left; x < t.right && !inked; ++x) inked = Rgb(img, x, y) != "#ffffff";
  EXPECT_TRUE(inked);

  // Switching the page and checking the box redraws them.
  host.FindChildByName2<STabCtrl>(L"tabs")->SetCurSel(0);
  host.FindChildByName(L"chk")->SetCheck(TRUE);
  img = Render(host);
  EXPECT_EQ(Rgb(img, 5 + 100, 3 + 170), "#ff0000");
  EXPECT_EQ(Rgb(img, 5 + 68, 3 + 58), "#ffff00");
  EXPECT_FALSE(host.FindChildByName2<STabCtrl>(L"tabs")->SetCurSel(2));
}

TEST_F(LayoutTest, ButtonStatesFollowTheMouse) {
  SHostWnd host(L"LAYOUT:XML_ALL");
  ASSERT_NE(host.Create(), nullptr);
  SWindow* btn = host.FindChildByName(L"btn_ok");
  const CPoint p = soui_test::Centre(btn);
  int clicks = 0;
  struct Counter {
    int* n;
    bool On(EventArgs*) {
      ++*n;
      return true;
    }
  } counter{&clicks};
  btn->SubscribeEvent(EVT_CMD, Subscriber(&Counter::On, &counter));
  host.DispatchMouseMove(p);
  EXPECT_EQ(Rgb(Render(host), p.x, p.y), "#00ff00");
  host.DispatchLButtonDown(p);
  EXPECT_EQ(Rgb(Render(host), p.x, p.y), "#0000ff");
  host.DispatchLButtonUp(p);
  EXPECT_EQ(clicks, 1);
  // Pressed, then released outside: no click.
  host.DispatchLButtonDown(p);
  host.DispatchLButtonUp(CPoint{1, 1});
  EXPECT_EQ(clicks, 1);
  btn->EnableWindow(FALSE);
  EXPECT_EQ(Rgb(Render(host), p.x, p.y), "#808080");
  soui_test::Click(host, btn);
  EXPECT_EQ(clicks, 1);
  // The animated image steps through its skin's frames.
  auto* busy = host.FindChildByName2<SAnimateImgWnd>(L"busy");
  EXPECT_TRUE(busy->IsPlaying());
  const int first = busy->CurrentFrame();
  EXPECT_TRUE(soui_test::PumpUntil([&] { return busy->CurrentFrame() != first; }));
}

TEST_F(LayoutTest, SetImageReplacesTheSkinAndSkinsChangeAtRunTime) {
  SHostWnd host(L"LAYOUT:XML_ALL");
  ASSERT_NE(host.Create(), nullptr);
  auto* pic = host.FindChildByName2<SImageWnd>(L"pic");
  QImage green(5, 5, QImage::Format_ARGB32_Premultiplied);
  green.fill(QColor(0, 200, 0));
  IBitmap* bmp = nullptr;
  ASSERT_TRUE(SApplication::getSingleton().GetRenderFactory()->CreateBitmap(green, &bmp));
  pic->SetImage(bmp, 0);
  bmp->Release();
  EXPECT_EQ(Rgb(Render(host), 5 + 20, 3 + 90), "#00c800");
  SWindow* btn = host.FindChildByName(L"btn_ok");
  EXPECT_TRUE(btn->SetAttribute(L"skin", L"t.one", FALSE));
  EXPECT_EQ(Rgb(Render(host), 5 + 12, 3 + 52), "#c8c8c8");
}

}  // namespace
