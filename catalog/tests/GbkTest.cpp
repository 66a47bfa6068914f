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

}  // namespace
}  // namespace tessaly
