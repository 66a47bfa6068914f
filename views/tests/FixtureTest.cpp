#include "views/tests/ViewsFixture.h"

namespace tessaly::views_test {

// The fixture itself: the main window's layout builds with the real search box, and the test
// catalog lands in the lists its types name.
TEST_F(ViewsFixture, MainLayoutAndCatalogLoad) {
  LoadApps(DefaultApps());
  EXPECT_NE(Find(L"edit_search"), nullptr);
  EXPECT_NE(Find(L"lv_app_install_table_0"), nullptr);
  EXPECT_NE(Find(L"lv_app_install_table_des"), nullptr);
  EXPECT_NE(Find(L"lv_test_fix"), nullptr);
  std::vector<AppInstallItem> list0, list6;
  ASSERT_TRUE(Store().CopyList(0, list0));
  ASSERT_TRUE(Store().CopyList(6, list6));
  ASSERT_EQ(list0.size(), 2u);
  ASSERT_EQ(list6.size(), 2u);
  EXPECT_EQ(list0[0]->id, "a1");
  EXPECT_EQ(list0[0].homeCategory, 6);
  EXPECT_TRUE(std::filesystem::exists(list0[0]->iconFile));
}

}  // namespace tessaly::views_test
