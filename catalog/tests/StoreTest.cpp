/*
 * Drives the fixture's catalog through its public calls and checks what callers get back. Small
 * cases put hand-made items into list 17 with AddSearchResult, while cases that need categories or
 * loaded records go through Load. Items come out as copies, are changed outside, and reach the
 * store again only through UpdateApp; FindApp, CopyList and Search then show what was stored. List
 * numbers 21, 40 and -1 stand for lists that do not exist.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/AppCatalog.h"
#include "catalog/tests/LoadedStore.h"

namespace tessaly {
namespace {

using catalog_test::Record;

// Both category fields get the same number, and texts go in through EditTexts because reading with
// -> does not change them. The category does not choose the list: AddSearchResult does, as the
// calls with list 17 show.
AppInstallItem Item(const std::string& id, int category, const std::wstring& name = L"", AppState state = AppState::Idle) {
  AppInstallItem item;
  item.EditTexts().id = id;
  item.EditTexts().name = name;
  item.category = category;
  item.homeCategory = category;
  item.state = static_cast<std::int32_t>(state);
  return item;
}

class Store : public catalog_test::LoadedStore {};

// With "a" at positions 0 and 2, the lookup must give position 2 and the name "second".
TEST_F(Store, FindAppReportsTheLastMatchAndLeavesOutValuesOnMiss) {
  catalog.AddSearchResult(Item("a", 17, L"first"));
  catalog.AddSearchResult(Item("b", 17));
  catalog.AddSearchResult(Item("a", 17, L"second"));
  AppInstallItem out;
  std::int32_t pos = -1;
  ASSERT_TRUE(catalog.FindApp(17, "a", pos, out));
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(out->name, L"second");

  // Marker values in both out parameters make any write during a failed lookup visible.
  out.EditTexts().name = L"untouched";
  pos = 99;
  EXPECT_FALSE(catalog.FindApp(17, "A", pos, out));  // exact, case-sensitive
  EXPECT_FALSE(catalog.FindApp(21, "a", pos, out));
  EXPECT_FALSE(catalog.FindApp(-1, "a", pos, out));
  EXPECT_EQ(out->name, L"untouched");
  EXPECT_EQ(pos, 99);
}

// Copies share their texts, yet each copy is still a value of its own.
TEST_F(Store, ACopyWhoseTextsAreEditedLeavesTheOthersAlone) {
  // A new item can be read at once, without a call of EditTexts first.
  EXPECT_EQ(AppInstallItem()->name, L"");
  EXPECT_EQ(AppInstallItem()->imgs[2], "");
  // One record with two types lands in lists 0 and 6, so the edit below could leak into either of
  // them.
  Load({Record("app", {"推荐安装", "浏览器"}, "Shared")});
  AppInstallItem copy;
  std::int32_t pos = 0;
  ASSERT_TRUE(catalog.FindApp(6, "app", pos, copy));
  AppInstallItem second = copy;
  // From here `second` must have texts of its own, while `copy` and the two stored entries keep
  // reading the old ones.
  second.EditTexts().name = L"Edited";
  second.EditTexts().url = "http://other/";
  // The state belongs to the item and not to the shared texts: set on `copy` after `second` was
  // made, it leaves `second` at 0.
  copy.state = static_cast<std::int32_t>(AppState::Installed);
  EXPECT_EQ(copy->name, L"Shared");
  EXPECT_EQ(second->name, L"Edited");
  EXPECT_EQ(second.state, 0);
  AppInstallItem stored;
  for (int list : {0, 6}) {
    ASSERT_TRUE(catalog.FindApp(list, "app", pos, stored));
    EXPECT_EQ(stored->name, L"Shared") << list;
    EXPECT_EQ(stored->url, "http://h/p/app.sh") << list;
    EXPECT_EQ(stored.state, 0) << list;
  }
  // The search must not know the new name either, since no UpdateApp has handed it over.
  std::vector<AppInstallItem> out;
  EXPECT_EQ(catalog.Search("Edited", out), 0);
}

// True from UpdateApp or SetChecked does not mean that something matched: an absent id and the
// nonexistent list 40 also give true. A caller who has to know must look the item up.
TEST_F(Store, UpdateAndCheckChangeEveryMatchAndIgnoreAbsentIds) {
  catalog.AddSearchResult(Item("a", 17, L"one"));
  catalog.AddSearchResult(Item("a", 17, L"two"));
  catalog.AddSearchResult(Item("b", 17, L"three"));
  EXPECT_TRUE(catalog.UpdateApp(17, "zzz", Item("zzz", 17, L"new")));
  EXPECT_TRUE(catalog.UpdateApp(40, "a", Item("a", 17, L"new")));
  std::vector<AppInstallItem> list;
  ASSERT_TRUE(catalog.CopyList(17, list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->name, L"one");

  // Both entries with the id "a" take the new name, and "b" between the calls stays as it was.
  EXPECT_TRUE(catalog.UpdateApp(17, "a", Item("a", 17, L"new")));
  EXPECT_TRUE(catalog.SetChecked(17, "b", true));
  EXPECT_TRUE(catalog.SetChecked(17, "nobody", true));
  ASSERT_TRUE(catalog.CopyList(17, list));
  EXPECT_EQ(list[0]->name, L"new");
  EXPECT_EQ(list[1]->name, L"new");
  EXPECT_EQ(list[2]->name, L"three");
  EXPECT_FALSE(list[0].checked);
  EXPECT_TRUE(list[2].checked);
}

// Everything is checked and then "b" is taken out again, so "a" and "c" follow the earlier item in
// list order.
TEST_F(Store, CollectCheckedAppends) {
  catalog.AddSearchResult(Item("a", 17));
  catalog.AddSearchResult(Item("b", 17));
  catalog.AddSearchResult(Item("c", 17));
  catalog.SetCheckedAll(17, true);
  catalog.SetChecked(17, "b", false);
  std::vector<AppInstallItem> out = {Item("earlier", 3)};
  ASSERT_TRUE(catalog.CollectChecked(17, out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]->id, "earlier");
  EXPECT_EQ(out[1]->id, "a");
  EXPECT_EQ(out[2]->id, "c");
}

// CopyList returns true in both cases, so only the out sequence tells them apart: the empty list
// 18 clears it, the invalid 21 does not touch it.
TEST_F(Store, ValidEmptyAndInvalidLists) {
  std::vector<AppInstallItem> out = {Item("x", 1)};
  EXPECT_TRUE(catalog.CopyList(18, out));
  EXPECT_TRUE(out.empty());
  out = {Item("x", 1)};
  EXPECT_TRUE(catalog.CopyList(21, out));
  EXPECT_EQ(out.size(), 1u);  // an invalid index leaves the out sequence alone
  EXPECT_FALSE(catalog.AnyBusy(21));
  // Clearing succeeds even though this test has put nothing in.
  EXPECT_TRUE(catalog.ClearSearchResults());
  EXPECT_TRUE(catalog.ClearDetail());
}

TEST_F(Store, CategoryTable) {
  // The order is the contract: a name's position is its category number, which is also the list
  // that Load files its records under. "浏览器" is at position 6, hence the 6 in the lookups of other
  // tests.
  const char* names[] = {"推荐安装", "影音娱乐", "驱动下载", "下载工具类", "病毒防护类", "银行网银类",
                         "浏览器", "即时通讯类", "办公类", "影音图像编辑类", "语言翻译类", "输入法",
                         "系统美化类", "解压软件", "插件", "股票理财类", "游戏相关"};
  // The loop reads kCategoryCount names, so a category added there needs its name in the array
  // too.
  for (int i = 0; i < kCategoryCount; ++i) EXPECT_EQ(catalog.CategoryOfType(names[i]), i) << names[i];
  EXPECT_EQ(catalog.CategoryOfType("插件"), 14);
  // The whole name has to match; one trailing space is enough for -1.
  EXPECT_EQ(catalog.CategoryOfType("插件 "), -1);
  EXPECT_EQ(catalog.CategoryOfType(""), -1);
  // The same name in code page 936 bytes does not match on a UTF-8 system.
  EXPECT_EQ(catalog.CategoryOfType("\xB2\xE5\xBC\xFE"), -1);
}

TEST_F(Store, AnyBusyFollowsTheBusyStates) {
  struct Row {
    AppState state;
    bool paused;
    bool busy;
  } rows[] = {
      {AppState::Idle, false, false},        {AppState::Installed, false, false},
      {AppState::DownloadFailed, false, false}, {AppState::Cancelled, false, false},
      {AppState::WaitDownload, false, true}, {AppState::Downloading, true, true},
      {AppState::Downloaded, false, true},   {AppState::WaitInstall, false, true},
      {AppState::Installing, false, true},
  };
  for (const auto& row : rows) {
    // Each row starts from an empty list, or a busy item of an earlier row would decide the
    // result.
    catalog.ClearSearchResults();
    // An item at rest comes first, so the answer cannot be taken from the first entry alone.
    catalog.AddSearchResult(Item("calm", 17, L"", AppState::Installed));
    auto item = Item("x", 17, L"", row.state);
    item.paused = row.paused;
    catalog.AddSearchResult(item);
    EXPECT_EQ(catalog.AnyBusy(17), row.busy) << static_cast<int>(row.state);
  }
}

// Results come in list order and once per list a record is in. "twice" is in lists 8 and 14 and
// appears two times; "browser" is in 0 and 6 but appears once, because list 0 is not searched.
TEST_F(Store, SearchCoversListsOneToSixteen) {
  Load({
      Record("browser", {"推荐安装", "浏览器"}, "Fast Browser", "web", "renders pages"),
      Record("solo", {"推荐安装"}, "Lonely", "only recommended", "unique-token"),
      Record("twice", {"办公类", "插件"}, "Office Kit", "docs", "the 装机 helper"),
  });
  struct Row {
    std::string keyword;
    std::vector<std::string> ids;
  } rows[] = {
      {"renders", {"browser"}},            // only in des
      {"unique-token", {}},                // only in a list-0 record without another category
      {"装机", {"twice", "twice"}},        // found through each of its categories
      {"office", {"twice", "twice"}},      // Latin letters without regard to case
      {"OFFICE KIT", {"twice", "twice"}},
      {"docsthe", {}},                     // fields are not joined
      {"", {"browser", "twice", "twice"}}, // every record of lists 1 to 16
      {"o", {"browser", "twice", "twice"}},// once per record, though several fields match
  };
  for (const auto& row : rows) {
    std::vector<AppInstallItem> out = {Item("earlier", 1)};
    // The count covers only the hits of this call, while `out` also keeps the item it came with,
    // hence the + 1 below.
    const auto count = catalog.Search(row.keyword, out);
    EXPECT_EQ(count, static_cast<std::int32_t>(row.ids.size())) << row.keyword;
    ASSERT_EQ(out.size(), row.ids.size() + 1) << row.keyword;
    EXPECT_EQ(out[0]->id, "earlier");
    for (size_t i = 0; i < row.ids.size(); ++i) EXPECT_EQ(out[i + 1]->id, row.ids[i]) << row.keyword;
  }
  // List 0 is left out of the search, yet membership in it can still be asked for.
  EXPECT_TRUE(catalog.IsRecommended("solo"));
  EXPECT_FALSE(catalog.IsRecommended("twice"));
}

TEST_F(Store, SearchSeesTextsWrittenBack) {
  Load({Record("app", {"浏览器"}, "Old Name")});
  AppInstallItem item;
  std::int32_t pos = 0;
  ASSERT_TRUE(catalog.FindApp(6, "app", pos, item));
  // The edit changes only this copy; the search follows after UpdateApp, dropping the old name as
  // well as finding the new one.
  item.EditTexts().name = L"新名字";
  catalog.UpdateApp(6, "app", item);
  std::vector<AppInstallItem> out;
  EXPECT_EQ(catalog.Search("Old", out), 0);
  EXPECT_EQ(catalog.Search("新名", out), 1);
}

}  // namespace
}  // namespace tessaly
