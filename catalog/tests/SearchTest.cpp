// The search over the joined texts of each list: hits that straddle two texts, hits at the
// ends of texts and of lists, NULs in texts and keywords, and texts changed after loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalog/AppCatalog.h"
#include "catalog/tests/LoadedStore.h"

namespace tessaly {
namespace {

using catalog_test::Record;

using namespace std::string_literals;

class Search : public catalog_test::LoadedStore {
 protected:
  std::vector<std::string> Ids(const std::string& keyword) {
    std::vector<AppInstallItem> out;
    const auto count = catalog.Search(keyword, out);
    EXPECT_EQ(count, static_cast<std::int32_t>(out.size()));
    std::vector<std::string> ids;
    for (const auto& item : out) ids.push_back(item->id);
    return ids;
  }
};

TEST_F(Search, HitsLieInsideOneText) {
  // A long des, so that hits are found by the wide scan and not only by its short tail.
  const std::string filler(70, '.');
  Load({
      Record("first", {"影音娱乐"}, "abc", "def", filler + "ghi"),
      Record("empty", {"影音娱乐"}, "jkl", "", "mno" + filler),
      Record("nul", {"办公类"}, "p\0q"s, "rst", "kiwi " + filler + " kiwi"),
      Record("last", {"游戏相关"}, "kiwi", filler, filler + "xyz"),
  });
  struct Row {
    std::string keyword;
    std::vector<std::string> ids;
  } rows[] = {
      {"abc", {"first"}},                 // a whole text
      {"ab", {"first"}},                  // at a text's start
      {"ghi", {"first"}},                 // at a text's end, after the wide scan
      {"xyz", {"last"}},                  // at the end of the last list
      {"z", {"last"}},
      {"cd", {}},                         // name and info are not joined
      {"c\0d"s, {}},                      // not even through their separator
      {"i\0j"s, {}},                      // nor one record's des and the next one's name
      {"l\0\0m"s, {}},                    // nor across an empty text
      {"\0"s, {"nul"}},                   // a NUL of its own, past every separator
      {"p\0q"s, {"nul"}},
      {"q\0r"s, {}},
      {"kiwi", {"nul", "last"}},          // twice in one des and in another field: once per record
      {"mno", {"empty"}},
      {"...", {"first", "empty", "nul", "last"}},
  };
  for (const auto& row : rows) EXPECT_EQ(Ids(row.keyword), row.ids) << row.keyword;
}

// Latin letters as users type them: either case finds either case; nothing else is folded.
TEST_F(Search, LatinLettersMatchWithoutRegardToCase) {
  Load({
      Record("qq", {"即时通讯类"}, "QQ", "", ""),
      Record("wps", {"办公类"}, "办公", "wps Office", ""),
      Record("cafe", {"影音娱乐"}, "", "", "CAFÉ ÀÖØÞ ĀĞĹŽŸ ＡＢＣ ÷"),
      Record("greek", {"影音娱乐"}, "ΑΒΓ", "", ""),
  });
  struct Row {
    std::string keyword;
    std::vector<std::string> ids;
  } rows[] = {
      {"qq", {"qq"}},
      {"Qq", {"qq"}},
      {"QQ", {"qq"}},
      {"WPS OFFICE", {"wps"}},
      {"café", {"cafe"}},
      {"àöøþ", {"cafe"}},
      {"āğĺžÿ", {"cafe"}},
      {"ａｂｃ", {"cafe"}},
      {"abc", {}},         // full-width letters are not ASCII ones
      {"×", {}},           // the sign among the Latin-1 capitals is no letter
      {"αβγ", {}},         // only Latin letters fold
      {"ΑΒΓ", {"greek"}},
  };
  for (const auto& row : rows) EXPECT_EQ(Ids(row.keyword), row.ids) << row.keyword;
  // The record keeps its texts as they came.
  AppInstallItem item;
  std::int32_t pos = 0;
  ASSERT_TRUE(catalog.FindApp(7, "qq", pos, item));
  EXPECT_EQ(item->name, L"QQ");
}

TEST_F(Search, TextsChangedAfterLoadingAreSearchedInPlace) {
  Load({
      Record("one", {"浏览器"}, "Alpha", "", ""),
      Record("two", {"浏览器"}, "Beta", "b-info", "b-des"),
      Record("three", {"浏览器"}, "Gamma", "g-info", "g-des"),
  });
  AppInstallItem item;
  std::int32_t pos = 0;
  ASSERT_TRUE(catalog.FindApp(6, "two", pos, item));
  struct Step {
    std::wstring name;
    std::wstring des;
  } steps[] = {
      {L"A much longer name than before", L"b-des"},
      {L"B", L""},  // shorter than the first
  };
  for (const auto& step : steps) {
    item.EditTexts().name = step.name;
    item.EditTexts().des = step.des;
    catalog.UpdateApp(6, "two", item);
    EXPECT_EQ(Ids("Beta"), std::vector<std::string>{});
    EXPECT_EQ(Ids("longer"), step.name.size() > 1 ? std::vector<std::string>{"two"} : std::vector<std::string>{});
    EXPECT_EQ(Ids("b-"), std::vector<std::string>{"two"});  // its info stayed
    EXPECT_EQ(Ids("b-des"), step.des.empty() ? std::vector<std::string>{} : std::vector<std::string>{"two"});
    EXPECT_EQ(Ids("Alpha"), std::vector<std::string>{"one"});
    EXPECT_EQ(Ids("g-des"), std::vector<std::string>{"three"});  // the entry after it moved
    EXPECT_EQ(Ids("Gamma"), std::vector<std::string>{"three"});
    EXPECT_EQ(Ids(""), (std::vector<std::string>{"one", "two", "three"}));
  }
}

// Many short texts of a two-letter alphabet with NULs: hits everywhere, many of them straddling
// two texts, at every alignment. The result must be that of a search of each text on its own.
TEST_F(Search, AgreesWithASearchOfEveryTextOnItsOwn) {
  const char* const types[] = {"影音娱乐", "驱动下载", "浏览器", "游戏相关"};
  std::mt19937 rng(7);
  auto text = [&rng](size_t most) {
    std::string t(rng() % (most + 1), 'a');
    for (char& c : t) c = "ab\0"[rng() % 3 == 0 ? 2 : rng() % 2];
    return t;
  };
  std::vector<CatalogRecord> records;
  for (int i = 0; i < 300; ++i)
    records.push_back(Record(std::to_string(i), {types[rng() % 4]}, text(12), text(6), text(80)));
  Load(records);
  for (int k = 0; k < 200; ++k) {
    const std::string keyword = text(7);
    std::vector<std::string> expected;
    for (const char* type : types) {
      for (const auto& r : records) {
        if (r.type[0] != type) continue;
        if (r.name.find(keyword) != std::string::npos || r.info.find(keyword) != std::string::npos ||
            r.des.find(keyword) != std::string::npos)
          expected.push_back(r.id);
      }
    }
    ASSERT_EQ(Ids(keyword), expected) << testing::PrintToString(keyword);
  }
}

// The UI thread searches while the event loop writes records back, some with new texts that move
// the later entries of the index: every result is a whole record that holds the keyword.
TEST_F(Search, SearchesWhileRecordsAreWrittenSeeEachRecordWhole) {
  std::vector<CatalogRecord> records;
  for (int i = 0; i < 50; ++i) records.push_back(Record(std::to_string(i), {"浏览器"}, "kiwi " + std::to_string(i), "", ""));
  Load(records);
  std::thread writer([this] {
    for (int round = 0; round < 400; ++round) {
      const std::string id = std::to_string(round % 50);
      AppInstallItem item;
      std::int32_t pos = 0;
      ASSERT_TRUE(catalog.FindApp(6, id, pos, item));
      item.state = round % 7;  // a write-back of the same texts
      if (round % 3 == 0) item.EditTexts().name = round % 2 ? L"kiwi, longer " + std::to_wstring(round) : L"fig";
      catalog.UpdateApp(6, id, item);
    }
  });
  for (int round = 0; round < 400; ++round) {
    std::vector<AppInstallItem> out;
    catalog.Search("kiwi", out);
    for (const auto& item : out) ASSERT_NE(item->name.find(L"kiwi"), std::wstring::npos) << item->id;
  }
  writer.join();
  std::vector<AppInstallItem> out, all;
  catalog.Search("kiwi", out);
  catalog.CopyList(6, all);
  EXPECT_EQ(out.size(), static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const AppInstallItem& item) {
              return item->name.find(L"kiwi") != std::wstring::npos;
            })));
}

}  // namespace
}  // namespace tessaly
