// Under a GBK locale the category names and the searchable texts are GBK bytes, matching the
// catalog client's texts, which arrive in the same code page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "catalog/AppCatalog.h"
#include "platform/CodePage.h"
#include "platform/Process.h"

namespace tessaly {
namespace {

constexpr char kPluginGbk[] = "\xB2\xE5\xBC\xFE";       // 插件
constexpr char kRecommendedGbk[] = "\xCD\xC6\xBC\xF6\xB0\xB2\xD7\xB0";  // 推荐安装
constexpr char kBrowserGbk[] = "\xE4\xAF\xC0\xC0\xC6\xF7";  // 浏览器
constexpr char kMusicGbk[] = "\xD2\xF4\xC0\xD6";         // 音乐

class Gbk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::AnsiCodesetName() != "GBK") GTEST_SKIP() << "no GBK locale could be made";
  }
};

TEST_F(Gbk, CategoryNamesAndSearchUseTheSystemsCodePage) {
  CSettings settings;
  CAppCatalog catalog(nullptr, settings, "/nonexistent/tessaly-gbk");
  EXPECT_EQ(catalog.CategoryOfType(kPluginGbk), 14);
  EXPECT_EQ(catalog.CategoryOfType("插件"), -1);  // UTF-8 bytes are not this system's names

  CatalogSession session;
  CatalogRecord record;
  record.id = "7";
  record.name = std::string("Player ") + kMusicGbk;
  record.url = "http://h/p/7.sh";
  record.type = {kRecommendedGbk, kBrowserGbk};
  session.records = {record};
  ASSERT_TRUE(catalog.LoadCatalog(session));
  std::vector<AppInstallItem> list;
  catalog.CopyList(6, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->name, L"Player 音乐");
  catalog.CopyList(0, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].homeCategory, 6);
  std::vector<AppInstallItem> found;
  EXPECT_EQ(catalog.Search(kMusicGbk, found), 1);
}

// Latin letters match without regard to case, but a trail byte that looks like a capital is half
// of a character and stays as it is: 丄 (81 41) is not 乤 (81 61).
TEST_F(Gbk, SearchFoldsLatinCapitalsButNotTrailBytes) {
  CSettings settings;
  CAppCatalog catalog(nullptr, settings, "/nonexistent/tessaly-gbk");
  CatalogSession session;
  for (const auto& [id, name] : {std::pair{"capital", "\x81\x41"}, std::pair{"small", "\x81\x61"},
                                 std::pair{"latin", "QQ \xD2\xF4\xC0\xD6"}}) {
    CatalogRecord record;
    record.id = id;
    record.name = name;
    record.url = std::string("http://h/p/") + id + ".sh";
    record.type = {kBrowserGbk};
    session.records.push_back(record);
  }
  ASSERT_TRUE(catalog.LoadCatalog(session));
  const struct {
    std::string keyword;
    std::vector<std::string> ids;
  } rows[] = {
      {"\x81\x41", {"capital"}},
      {"\x81\x61", {"small"}},
      {std::string("qq ") + kMusicGbk, {"latin"}},
      {"Qq", {"latin"}},
  };
  for (const auto& row : rows) {
    std::vector<AppInstallItem> found;
    catalog.Search(row.keyword, found);
    std::vector<std::string> ids;
    for (const auto& item : found) ids.push_back(item->id);
    EXPECT_EQ(ids, row.ids) << testing::PrintToString(row.keyword);
  }
}

// In GBK the bytes of a two-byte character are judged together: a trail byte 0x5C is part of
// a character, not a backslash, and no GBK character is a C1 control.
TEST_F(Gbk, SafeComponentsAreJudgedOnGbkCharacters) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"\x81\x5C", true},         // a character whose trail byte is '\\'
      {"\xC2\x85", true},         // U+0085 in UTF-8, a plain character in GBK
      {kMusicGbk, true},
      {"a\\b", false},
      {"a\x01", false},
      {"\x7F", false},
      {"a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeComponent(c.name), c.safe) << c.name;

  // U+0085 in an id arrives in this code page as the service client converts it.
  const std::string c1 = platform::Recode("next\u0085line", platform::CodePage::Utf8, platform::CodePage::Ansi);
  EXPECT_EQ(platform::Widen(c1, platform::CodePage::Ansi).find(L'\u0085'), std::wstring::npos);
  EXPECT_TRUE(IsSafeComponent(c1));
}

}  // namespace
}  // namespace tessaly
