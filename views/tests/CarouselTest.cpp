// The detail page's screenshot carousel: forwards and backwards with the dots, positions kept
// across applications, the buttons wired on the item.
#include <gtest/gtest.h>

#include <vector>

#include "views/tests/AdaptersFixture.h"

namespace tessaly::views_test {

using namespace SOUI;

// Starts each test with the adapters bound; the detail page stays empty until the test calls
// OpenDetail.
class CarouselTest : public AdaptersFixture {
 protected:
  void SetUp() override {
    AdaptersFixture::SetUp();
    BindAll();
  }
  // One expected stand of the carousel: the picture numbers in the left and right panes and the
  // three dots.
  struct Step {
    int left, right;
    const char* dots;  // g green, x grey, for dots 1 to 3
  };
  bool Click(const wchar_t* button) { return MainHost().SimulateClick(Panel(kDetailList, 0)->FindChildByName(button)); }
  // Compares the adapter's indices as well as the colours really shown, so an index that moves
  // without its picture being refilled fails too.
  void Expect(const Step& s, const TestApp& app) {
    EXPECT_EQ(detail_->LeftIndex(), s.left);
    EXPECT_EQ(detail_->RightIndex(), s.right);
    SItemPanel* panel = Panel(kDetailList, 0);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(PictureRgb(panel->FindChildByName(L"commercial_image_table_left_1")), Rgb(PictureColour(app, s.left)));
    EXPECT_EQ(PictureRgb(panel->FindChildByName(L"commercial_image_table_right_1")), Rgb(PictureColour(app, s.right)));
    EXPECT_EQ(panel->FindChildByName2<STabCtrl>(L"tab_commercial_left")->GetCurSel(), 0);
    std::string dots;
    for (int d = 1; d <= 3; ++d) {
      const std::wstring name = L"commercial_image_table_dot_" + std::to_wstring(d);
      const std::string skin = SkinName(panel->FindChildByName(name.c_str()));
      // A skin of any other name becomes '?', which no expected string contains, so the comparison
      // below fails.
      dots += skin == "_skin.item.dot.green" ? 'g' : skin == "_skin.item.dot.gray" ? 'x' : '?';
    }
    EXPECT_EQ(dots, s.dots);
  }
};

TEST_F(CarouselTest, NextAndPreviousCycleThePanesAndTheGreyDot) {
  OpenDetail(6, "a2");
  const TestApp app = DefaultApps()[1];
  Expect({1, 2, "ggx"}, app);
  // The grey dot is the picture in neither pane: with 2 and 3 shown, dot 1 is grey, "xgg". Three
  // steps lead back to the start.
  const std::vector<Step> forwards = {{2, 3, "xgg"}, {3, 1, "gxg"}, {1, 2, "ggx"}};
  for (const Step& s : forwards) {
    ASSERT_TRUE(Click(L"ommercial_table_btn_right"));
    Expect(s, app);
  }
  // The first step back from 1 and 2 wraps round to 3 and 1.
  const std::vector<Step> backwards = {{3, 1, "gxg"}, {2, 3, "xgg"}, {1, 2, "ggx"}};
  for (const Step& s : backwards) {
    ASSERT_TRUE(Click(L"commercial_table_btn_left"));
    Expect(s, app);
  }
  // The housekeeping timer's step is the same as the button's.
  detail_->Next();
  Expect({2, 3, "xgg"}, app);
}

TEST_F(CarouselTest, AnotherApplicationOpensWhereTheCarouselStands) {
  OpenDetail(6, "a2");
  ASSERT_TRUE(Click(L"ommercial_table_btn_right"));
  OpenDetail(0, "a3");
  // One step from 1 and 2 gave 2 and 3; opening a3 keeps these numbers but shows a3's own
  // pictures.
  Expect({2, 3, "xgg"}, DefaultApps()[2]);
}

}  // namespace tessaly::views_test
