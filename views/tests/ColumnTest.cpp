// The category column: one entry checked, the skins with their numbering skip, page requests.
#include <gtest/gtest.h>

#include <vector>

#include "views/tests/AdaptersFixture.h"

namespace tessaly::views_test {

using namespace SOUI;

// Reads the column through its check boxes, as a user sees it, next to what the adapter reports in
// Selected().
class ColumnTest : public AdaptersFixture {
 protected:
  void SetUp() override {
    AdaptersFixture::SetUp();
    BindAll();
    column = MainHost().FindChildByName2<SListView>(L"lv_test_fix");
    // A fatal failure in SetUp keeps the test body from running, so the tests use column without
    // checking it again.
    ASSERT_NE(column, nullptr);
  }
  // The check box of entry `i`, scrolled into view.
  SWindow* Box(int i) {
    // A panel can be reused for another entry once the list scrolls, so a box is fetched anew for
    // each use rather than kept.
    column->EnsureVisible(i);
    SItemPanel* panel = column->GetPanel(i);
    return panel ? panel->FindChildByName(L"item_op_checkbox") : nullptr;
  }
  // Visits all 17 entries, so it also scrolls the column and leaves the last one in view. Reading
  // every box would reveal a second checked entry, which Selected() hides by returning the first.
  std::vector<int> Checked() {
    std::vector<int> on;
    for (int i = 0; i < 17; ++i)
      if (Box(i)->IsChecked()) on.push_back(i);
    return on;
  }
  SListView* column = nullptr;
};

TEST_F(ColumnTest, SeventeenEntriesWithTheirSkinsAndTheFirstChecked) {
  EXPECT_EQ(column_->getCount(), 17);
  EXPECT_EQ(Checked(), (std::vector<int>{0}));
  const char* const skins[17] = {"tb_1", "tb_2", "tb_3", "tb_4", "tb_5", "tb_6", "tb_7", "tb_8", "tb_9",
                                 "tb_10", "tb_11", "tb_13", "tb_14", "tb_15", "tb_16", "tb_17", "tb_18"};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(SkinName(Box(i)), std::string("_skin.op.checkbox.") + skins[i]) << i;
}

TEST_F(ColumnTest, ClickingSelectsAndRequestsThePageAlsoForTheSelectedEntry) {
  // Entry 11 is the first after the gap in the skin numbers: its skin ends in 13, while the page
  // asked for must be 11.
  ASSERT_TRUE(MainHost().SimulateClick(Box(11)));
  EXPECT_EQ(Checked(), (std::vector<int>{11}));
  EXPECT_EQ(column_->Selected(), 11);
  EXPECT_EQ(SkinName(Box(11)), "_skin.op.checkbox.tb_13");
  EXPECT_EQ(owner_.requests, (std::vector<Request>{{"page", 0, 11, ""}}));
  // The box already checked: it stays checked and asks for its page again.
  ASSERT_TRUE(MainHost().SimulateClick(Box(11)));
  EXPECT_EQ(Checked(), (std::vector<int>{11}));
  EXPECT_EQ(owner_.requests.size(), 2u);
  EXPECT_EQ(owner_.requests.back(), (Request{"page", 0, 11, ""}));
  ASSERT_TRUE(MainHost().SimulateClick(Box(0)));
  EXPECT_EQ(Checked(), (std::vector<int>{0}));
  EXPECT_EQ(owner_.requests.back(), (Request{"page", 0, 0, ""}));
}

TEST_F(ColumnTest, ScrollingRefillsWithoutRequestsOrChangingTheSelection) {
  ASSERT_TRUE(MainHost().SimulateClick(Box(3)));
  // Drops the request made by the click, so that whatever is recorded from here on comes from
  // scrolling.
  owner_.requests.clear();
  // Steps of 13 up to 697 give 54 scroll positions, the last at 689. The entries are filled again
  // on the way, and a fill that ran the selection handler would show up as a request.
  for (int y = 0; y <= 17 * 41; y += 13) column->SetScrollPos(y);
  column->SetScrollPos(0);
  EXPECT_TRUE(owner_.requests.empty());
  EXPECT_EQ(Checked(), (std::vector<int>{3}));
}

TEST_F(AdaptersFixture, ColumnWithoutOwnerStillMovesTheSelection) {
  // The adapter gets a null owner, while owner_ still exists and must record nothing.
  BindAll(nullptr);
  auto* column = MainHost().FindChildByName2<SListView>(L"lv_test_fix");
  ASSERT_TRUE(MainHost().SimulateClick(column->GetPanel(5)->FindChildByName(L"item_op_checkbox")));
  EXPECT_EQ(column_->Selected(), 5);
  EXPECT_TRUE(owner_.requests.empty());
}

}  // namespace tessaly::views_test
