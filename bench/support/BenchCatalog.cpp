/*
 * Fills a catalog in memory from a random generator with a fixed seed, so repeated runs load
 * identical records. MakeCatalog builds the records in one loop and takes their text from Words,
 * which draws from the same generator; adding, removing or moving a draw therefore shifts the
 * values drawn after it.
 */
#include "bench/support/BenchCatalog.h"

#include <iterator>
#include <random>
#include <string>
#include <utility>

namespace tessaly_bench {
namespace {

const char* const kTypes[] = {"推荐安装", "影音娱乐", "驱动下载", "下载工具类", "病毒防护类", "银行网银类",
                              "浏览器", "即时通讯类", "办公类", "影音图像编辑类", "语言翻译类", "输入法",
                              "系统美化类", "解压软件", "插件", "股票理财类", "游戏相关"};
const char* const kWords[] = {"高清", "极速", "安全", "免费", "智能", "办公", "音乐", "视频", "浏览", "下载",
                              "游戏", "输入", "压缩", "翻译", "驱动", "理财", "聊天", "相册", "编辑", "主题"};

std::string Words(std::mt19937& rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += kWords[rng() % std::size(kWords)];
    if (rng() % 4 == 0) text += "，";
  }
  return text;
}

}  // namespace

CatalogSession MakeCatalog(RareWordIn rare) {
  std::mt19937 rng(42);
  CatalogSession session;
  for (int i = 0; i < kCatalogApps; ++i) {
    // True for i = 7, 107, 207 and so on, 20 of the 2,000 records. No entry of kWords contains the
    // rare word, so the random text cannot produce it elsewhere.
    const bool rareOne = i % 100 == 7;
    CatalogRecord r;
    r.id = std::to_string(10000 + i);
    r.name = "应用" + Words(rng, 2) + std::to_string(i);
    if (rareOne && rare == RareWordIn::Name) r.name += "星河";
    r.info = Words(rng, 8);
    r.des = Words(rng, 40) + "。支持 Windows 与 Linux，版本持续更新。";
    if (rareOne && rare == RareWordIn::Description) r.des += "星河";
    r.version = "1." + std::to_string(i % 10);
    r.updated_at = "2026-11-02";
    r.url = "https://127.0.0.1:18443/files/apps/" + r.id + "/setup-" + r.id + ".sh";
    r.icon = "https://127.0.0.1:18443/files/apps/" + r.id + "/icon.png";
    for (int s = 1; s <= 3; ++s) r.imgs.push_back("https://127.0.0.1:18443/files/apps/" + r.id + "/shot-" + std::to_string(s) + ".png");
    r.size = std::to_string(1000000 + rng() % 50000000);
    r.args = "--silent";
    r.path = "--target=";
    if (i % 5 == 0) r.type.push_back(kTypes[0]);
    // 1 + 0..15 covers the other 16 entries of kTypes and leaves index 0 to the line above. The
    // extra draw below can repeat this one.
    r.type.push_back(kTypes[1 + rng() % 16]);
    if (i % 3 == 0) r.type.push_back(kTypes[1 + rng() % 16]);
    session.records.push_back(std::move(r));
  }
  return session;
}

}  // namespace tessaly_bench
