#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/AppCatalog.h"
#include "catalog/DownloadFolder.h"
#include "common/Text.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

TEST(FormatSize, Values) {
  struct Row {
    const char* size;
    const wchar_t* text;
  } rows[] = {
      {"5000000", L"4.8Mb"},  {"1536", L"1.5Kb"},        {"1024", L"1024.0b"},  {"1025", L"1.0Kb"},
      {"0.05", L"0b"},        {"abc", L"0b"},            {"0.1", L"0.1b"},      {"0", L"0b"},
      {"-500", L"0b"},        {"", L"0b"},               {"  2048xyz", L"2.0Kb"}, {"2199023255552", L"2048.0Gb"},
      {"1e3", L"1000.0b"},    {".5", L"0.5b"},           {"+3000", L"2.9Kb"},
      {"0x400", L"0b"},       {"inf", L"0b"},
  };
  for (const auto& row : rows) EXPECT_EQ(FormatSize(row.size), row.text) << row.size;
  // Beyond a float: saturates in Gb instead of overflowing.
  const std::wstring huge = FormatSize("1e999");
  EXPECT_TRUE(huge.ends_with(L".0Gb")) << huge;
  EXPECT_EQ(huge.find(L"inf"), std::wstring::npos);
}

TEST(LeadingInteger, Values) {
  struct Row {
    const char* text;
    std::int64_t value;
  } rows[] = {{"5000000", 5000000}, {"  42abc", 42}, {"-7", -7}, {"+8", 8}, {"abc", 0}, {"", 0},
              {"4.8", 4},           {"99999999999999999999", INT64_MAX}, {"--5", 0}, {"+-5", 0}, {"- 5", 0}};
  for (const auto& row : rows) EXPECT_EQ(LeadingInteger(row.text), row.value) << row.text;
}

// These tests run in the C locale, which counts as UTF-8: U+0080 to U+009F are two bytes each.
TEST(SafeComponent, Names) {
  for (const char* ok : {"setup.sh", "42", "a b", "名字", "x..y", "setup.sh?v=1", "a\u00a0b", "caf\u00e9"}) {
    EXPECT_TRUE(IsSafeComponent(ok)) << ok;
  }
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\nb", "\x7f", "\t", "a\u0085b", "\u0080", "x\u009f"}) {
    EXPECT_FALSE(IsSafeComponent(bad)) << bad;
  }
}

// Records every image request; the store calls it from the loading thread and the image thread.
struct ImageLog {
  std::mutex lock;
  std::condition_variable grew;
  std::vector<std::pair<std::wstring, std::string>> requests;
};
ImageLog gImages;

bool RecordImage(ImageRequest* request) {
  {
    std::lock_guard guard(gImages.lock);
    gImages.requests.emplace_back(request->localPath, request->url);
  }
  gImages.grew.notify_all();
  return true;
}

std::vector<std::pair<std::wstring, std::string>> TakeImages() {
  std::lock_guard guard(gImages.lock);
  return std::exchange(gImages.requests, {});
}

// Waits until `count` requests are in the log (or a deadline that only keeps a fault from
// hanging the suite) and takes them all.
std::vector<std::pair<std::wstring, std::string>> TakeImagesOnce(size_t count) {
  std::unique_lock guard(gImages.lock);
  gImages.grew.wait_for(guard, std::chrono::seconds(10), [&] { return gImages.requests.size() >= count; });
  return std::exchange(gImages.requests, {});
}

class StubOwner : public IOwnerWindow {};

class Loading : public ::testing::Test {
 protected:
  Loading()
      : folder(fs::temp_directory_path() / ("tessaly-loading-" + std::to_string(getpid()))),
        wideFolder(folder.wstring()),
        catalog(nullptr, settings, folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  ~Loading() override { fs::remove_all(folder); }

  fs::path folder;
  std::wstring wideFolder;
  CSettings settings;
  CAppCatalog catalog;
};

TEST_F(Loading, LocalPaths) {
  EXPECT_EQ(settings.DownloadFolder(), L"");
  const std::wstring app = wideFolder + L"/Download/42";
  struct Row {
    const char* url;
    std::wstring path;
  } rows[] = {
      {"http://h/pkg/setup.sh", app + L"/setup.sh"},
      {"setup.sh", app},             // no "/" at all: the application folder
      {"/setup.sh", app},            // only at the very start
      {"", app},                     // a missing screenshot
      {"http://h/pkg/..", L""},      // names that would leave the folder get no file
      {"http://h/pkg/.", L""},
      {"http://h/pkg/", L""},
      {"http://h/a\\..", L""},
  };
  for (const auto& row : rows) EXPECT_EQ(catalog.BuildLocalPath(row.url, "42", true), row.path) << row.url;
  EXPECT_EQ(settings.DownloadFolder(), L"") << "a path is only a path";
  EXPECT_EQ(catalog.BuildLocalPath("http://h/x.sh", "..", false), L"");
  // Folders are created only once an owner is set.
  EXPECT_FALSE(fs::exists(folder / "Download" / "42"));
  StubOwner owner;
  catalog.SetOwner(&owner);
  catalog.BuildLocalPath("http://h/x.sh", "43", false);
  EXPECT_FALSE(fs::exists(folder / "Download" / "43"));
  catalog.BuildLocalPath("http://h/x.sh", "43", true);
  EXPECT_TRUE(fs::is_directory(folder / "Download" / "43"));
}

CatalogRecord Record(const std::string& id, std::vector<std::string> types) {
  CatalogRecord r;
  r.id = id;
  r.name = "名称 " + id;
  r.info = "info";
  r.des = "des";
  r.version = "1.2";
  r.updated_at = "2026-01-01";
  r.url = "http://h/pkg/" + id + ".sh";
  r.icon = "http://h/icon/" + id + ".png";
  r.imgs = {"http://h/s/1.png", "http://h/s/2.png"};
  r.size = "5000000";
  r.args = "--quiet";
  r.path = "--prefix=";
  r.silent = 1;
  r.type = std::move(types);
  return r;
}

TEST_F(Loading, RecordsLandInTheirCategoriesWithTheirHomeCategory) {
  CatalogSession session;
  session.records = {
      Record("first", {"推荐安装", "浏览器"}),
      Record("second", {"浏览器", "推荐安装"}),
      Record("alone", {"推荐安装"}),
      Record("nowhere", {"无此类", "浏览器 "}),
      Record("unknown-other", {"推荐安装", "无此类"}),
  };
  ASSERT_TRUE(catalog.LoadCatalog(session));
  std::vector<AppInstallItem> list0, list6;
  catalog.CopyList(0, list0);
  catalog.CopyList(6, list6);
  ASSERT_EQ(list0.size(), 4u);
  ASSERT_EQ(list6.size(), 2u);
  struct Row {
    const AppInstallItem& item;
    const char* id;
    int category;
    int home;
  } rows[] = {{list0[0], "first", 0, 6},  {list0[1], "second", 0, 6},       {list0[2], "alone", 0, -1},
              {list0[3], "unknown-other", 0, -1}, {list6[0], "first", 6, 6}, {list6[1], "second", 6, 6}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.item->id, row.id);
    EXPECT_EQ(row.item.category, row.category) << row.id;
    EXPECT_EQ(row.item.homeCategory, row.home) << row.id;
  }
  const AppInstallItem& item = list6[0];
  EXPECT_EQ(item->name, L"名称 first");
  EXPECT_EQ(item->sizeText, L"4.8Mb");
  EXPECT_EQ(item.sizeBytes, 5000000);
  EXPECT_EQ(item.progressText, L"0");
  EXPECT_EQ(item.state, 0);
  EXPECT_EQ(item->packageFile, wideFolder + L"/Download/first/first.sh");
  EXPECT_EQ(item->iconFile, wideFolder + L"/Download/first/first.png");
  EXPECT_EQ(item->imgFiles[1], wideFolder + L"/Download/first/2.png");
  EXPECT_EQ(item->imgFiles[2], wideFolder + L"/Download/first");
  EXPECT_EQ(item->imgs[2], "");
  EXPECT_EQ(item->args, "--quiet");
  EXPECT_EQ(item->path, "--prefix=");
  EXPECT_EQ(list0[0]->packageFile, item->packageFile);
  EXPECT_EQ(settings.DownloadFolder(), wideFolder + L"/Download");
  EXPECT_FALSE(fs::exists(folder / "Download"));
}

// Loading runs off the window's thread and makes no folder, however many applications come;
// the download folder is pointed at its default once, on installing, unless one was chosen.
TEST_F(Loading, LoadingMakesNoFolderAndSetsTheDownloadFolderOnceOnInstalling) {
  StubOwner owner;
  catalog.SetOwner(&owner);
  CatalogSession session;
  for (int i = 0; i < 2000; ++i) session.records.push_back(Record(std::to_string(10000 + i), {"推荐安装", "浏览器"}));
  LoadedCatalog loaded;
  std::thread worker([&] { loaded = catalog.LoadLists(session); });
  worker.join();
  ASSERT_EQ(loaded.lists[0].size(), 2000u);
  EXPECT_EQ(settings.DownloadFolder(), L"");
  catalog.InstallLoaded(std::move(loaded));
  EXPECT_EQ(settings.DownloadFolder(), wideFolder + L"/Download");
  EXPECT_TRUE(fs::is_empty(folder)) << "no Download folder, no application folder";

  settings.SetDownloadFolder(L"/chosen/Download");
  CatalogSession more;
  more.records = {Record("later", {"办公类"})};
  catalog.InstallLoaded(catalog.LoadLists(more));
  EXPECT_EQ(settings.DownloadFolder(), L"/chosen/Download");
}

// A fetch that writes the file it is given, as the service client does: it needs its folder.
bool WriteImage(ImageRequest* request) {
  std::FILE* file = std::fopen(ToNarrow(request->localPath).c_str(), "wb");
  if (file == nullptr) return false;
  std::fputs(request->url.c_str(), file);
  return std::fclose(file) == 0;
}
bool FailImage(ImageRequest*) { return false; }

TEST_F(Loading, AnImageFolderIsMadeWhenItsFileComesAndGoesWhenNothingCame) {
  const auto request = [&](const std::string& id, const char* name) {
    return ImageRequest{wideFolder + L"/Download/" + ToWide(id) + L"/" + ToWide(name), "http://h/" + id};
  };
  ImageRequest icon = request("1", "icon.png");
  EXPECT_TRUE(FetchImageInto(&WriteImage, icon));
  EXPECT_TRUE(fs::is_regular_file(folder / "Download" / "1" / "icon.png"));
  ImageRequest failed = request("2", "icon.png");
  EXPECT_FALSE(FetchImageInto(&FailImage, failed));
  EXPECT_FALSE(fs::exists(folder / "Download" / "2")) << "made for a file that did not come";
  // A folder that was there stays, even empty.
  fs::create_directories(folder / "Download" / "3");
  ImageRequest kept = request("3", "icon.png");
  EXPECT_FALSE(FetchImageInto(&FailImage, kept));
  EXPECT_TRUE(fs::is_directory(folder / "Download" / "3"));
}

// Where the program's folder cannot be written, pictures go to the fallback folder; packages
// keep their place under the download folder, which the user may change.
TEST_F(Loading, PicturesGoToTheFallbackWhereTheProgramsFolderCannotBeWritten) {
  const fs::path fallback = folder / "cache" / "tessaly";
  catalog.SetImageFallbackFolder(fallback);
  CatalogSession session;
  session.records = {Record("5", {"浏览器"})};
  const auto first = [&] {
    LoadedCatalog loaded = catalog.LoadLists(session);
    return loaded.lists[6].at(0);
  };
  EXPECT_EQ(first()->iconFile, wideFolder + L"/Download/5/5.png") << "writable: beside the program";
  // A file where the folder would be: not writable, also for a superuser.
  std::ofstream(folder / "Download") << "in the way";
  const AppInstallItem item = first();
  EXPECT_EQ(item->iconFile, fallback.wstring() + L"/5/5.png");
  EXPECT_EQ(item->imgFiles[0], fallback.wstring() + L"/5/1.png");
  EXPECT_EQ(item->packageFile, wideFolder + L"/Download/5/5.sh");
  ImageRequest icon{item->iconFile, item->icon};
  EXPECT_TRUE(FetchImageInto(&WriteImage, icon));
  EXPECT_TRUE(fs::is_regular_file(fallback / "5" / "5.png"));
  if (geteuid() != 0) {
    fs::remove(folder / "Download");
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_EQ(first()->iconFile, fallback.wstring() + L"/5/5.png") << "a folder without write permission";
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
  }
}

// One id, one application: the first record placed keeps the id in all its lists, later ones
// are left out wherever they would stand, and the loading says so once.
TEST_F(Loading, TheFirstRecordOfAnIdIsTheOnlyOne) {
  CatalogSession session;
  auto nowhere = Record("7", {"无此类"});  // placed nowhere: takes no id
  auto first = Record("7", {"推荐安装", "浏览器", "浏览器"});
  first.name = "甲";
  auto second = Record("7", {"浏览器", "游戏相关"});
  second.name = "乙";
  second.url = "http://h/pkg/other.sh";
  auto third = Record("7", {"办公类"});
  session.records = {nowhere, first, Record("8", {"浏览器"}), second, third, Record("8", {"浏览器"})};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(catalog.LoadCatalog(session));
  const std::string notes = ::testing::internal::GetCapturedStderr();
  const struct {
    int list;
    std::vector<std::string> ids;
  } rows[] = {{0, {"7"}}, {6, {"7", "8"}}, {8, {}}, {16, {}}};
  for (const auto& row : rows) {
    std::vector<AppInstallItem> items;
    catalog.CopyList(row.list, items);
    std::vector<std::string> ids;
    for (const auto& item : items) {
      ids.push_back(item->id);
      if (item->id == "7") {
        EXPECT_EQ(item->name, L"甲");
        EXPECT_EQ(item->packageFile, wideFolder + L"/Download/7/7.sh");
      }
    }
    EXPECT_EQ(ids, row.ids) << row.list;
  }
  std::vector<AppInstallItem> found;
  EXPECT_EQ(catalog.Search("乙", found), 0);
  EXPECT_EQ(catalog.Search("甲", found), 1);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 1) << notes;
  EXPECT_NE(notes.find("3 catalog record"), std::string::npos) << notes;
  EXPECT_NE(notes.find("\"7\""), std::string::npos) << notes;
}

TEST_F(Loading, UnsafeIdsAreNotLoadedAndUnsafeFileNamesGetNoFile) {
  CatalogSession session;
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "bad\x01", "next\u0085line"}) {
    session.records.push_back(Record(id, {"浏览器"}));
  }
  auto odd = Record("odd", {"浏览器"});
  odd.url = "http://h/pkg/..";
  odd.icon = "http://h/icon/\u009b2J.png";
  session.records.push_back(odd);
  ASSERT_TRUE(catalog.LoadCatalog(session));
  std::vector<AppInstallItem> list;
  catalog.CopyList(6, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->id, "odd");
  EXPECT_EQ(list[0]->packageFile, L"");
  EXPECT_EQ(list[0]->iconFile, L"");
}

TEST(Images, RecommendedIconsAtOnceTheRestOnceOnTheImageThread) {
  CSettings settings;
  TakeImages();
  {
    CAppCatalog catalog(&RecordImage, settings, "/nonexistent/tessaly-images");
    CatalogSession empty;
    ASSERT_TRUE(catalog.LoadCatalog(empty));  // no records: it wakes nothing

    CatalogSession session;
    session.records = {Record("rec", {"推荐安装", "浏览器"}), Record("plain", {"办公类"})};
    ASSERT_TRUE(catalog.LoadCatalog(session));
    // LoadCatalog itself fetched list 0's icon; then the image thread fetches the icons of
    // lists 1 to 18 (two records) and 3 screenshots of all three copies.
    const auto seen = TakeImagesOnce(1 + 2 + 9);
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen[0].second, "http://h/icon/rec.png");
    EXPECT_EQ(seen[1].second, "http://h/icon/rec.png");  // list 6
    EXPECT_EQ(seen[2].second, "http://h/icon/plain.png");  // list 8
    EXPECT_EQ(seen[3].second, "http://h/s/1.png");
    EXPECT_EQ(seen[5].second, "");
    // Nothing more comes. The thread slept until the loading with records, made its one pass
    // and sleeps again; one that polled, or that the empty loading woke, counts more passes.
    // The second is only the window in which a poller would show.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(TakeImages().empty());
    EXPECT_EQ(catalog.ImagePasses(), 2u);
  }
}

// Given a batch fetcher, the pass hands it its requests in the same order, each file once, and
// asks nothing one by one.
TEST(Images, ThePassHandsItsRequestsOverInOneBatch) {
  static std::mutex lock;
  static std::condition_variable handed;
  static std::vector<std::vector<std::pair<std::wstring, std::string>>> batches;
  struct Batch {
    static std::size_t Fetch(std::vector<ImageRequest>* requests, bool (*stop)(void*), void* context) {
      EXPECT_FALSE(stop(context));
      {
        std::lock_guard guard(lock);
        auto& batch = batches.emplace_back();
        for (const ImageRequest& r : *requests) batch.emplace_back(r.localPath, r.url);
      }
      handed.notify_all();
      return requests->size();
    }
  };
  {
    std::lock_guard guard(lock);
    batches.clear();
  }
  CSettings settings;
  TakeImages();
  CAppCatalog catalog(&RecordImage, &Batch::Fetch, settings, "/nonexistent/tessaly-batch");
  CatalogSession session;
  session.records = {Record("rec", {"推荐安装", "浏览器"}), Record("plain", {"办公类"})};
  ASSERT_TRUE(catalog.LoadCatalog(session));
  {
    std::unique_lock guard(lock);
    handed.wait_for(guard, std::chrono::seconds(10), [] { return !batches.empty(); });
  }
  catalog.StopImageThread();
  std::lock_guard guard(lock);
  ASSERT_EQ(batches.size(), 1u);
  const auto& batch = batches[0];
  // Icons of lists 1 to 18 (rec's copy in list 6 finds the loading's file there), then the
  // screenshots of rec (lists 0 and 6, once) and plain.
  std::vector<std::string> urls;
  for (const auto& [path, url] : batch) urls.push_back(url);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://h/icon/rec.png", "http://h/icon/plain.png", "http://h/s/1.png", "http://h/s/2.png", "",
                                            "http://h/s/1.png", "http://h/s/2.png", ""}));
  std::set<std::wstring> paths;
  for (const auto& [path, url] : batch) paths.insert(path);
  EXPECT_EQ(paths.size(), batch.size());
  EXPECT_EQ(TakeImages().size(), 1u);  // only the loading's own icon, one by one
}

// The loading fetches the recommended icons four at a time, never more.
TEST(Images, RecommendedIconsComeFourAtATime) {
  static std::mutex lock;
  static std::condition_variable changed;
  static int inFlight, most, fetched;
  struct Gathering {
    static bool Fetch(ImageRequest*) {
      std::unique_lock guard(lock);
      most = std::max(most, ++inFlight);
      changed.notify_all();
      // The first ones wait until four fetch at once; the deadline only keeps a fault from
      // hanging the suite.
      changed.wait_for(guard, std::chrono::seconds(10), [] { return most >= 4; });
      --inFlight;
      ++fetched;
      return true;
    }
  };
  inFlight = most = fetched = 0;
  CSettings settings;
  CAppCatalog catalog(&Gathering::Fetch, settings, "/nonexistent/tessaly-images");
  CatalogSession session;
  for (int i = 1; i <= 8; ++i) session.records.push_back(Record("r" + std::to_string(i), {"推荐安装"}));
  catalog.StopImageThread();
  ASSERT_TRUE(catalog.LoadCatalog(session));
  std::lock_guard guard(lock);
  EXPECT_EQ(fetched, 8);
  EXPECT_EQ(most, 4);
}

// An image server slower than the loading's budget: the loading stops claiming icons once the
// budget has passed and the image thread fetches the other recommended icons before anything
// else, each icon once.
TEST(Images, RecommendedIconsPastTheBudgetGoToTheImageThread) {
  // The image thread starts the moment the loading ends, so the thread tells who made a call.
  static std::vector<std::pair<std::string, std::thread::id>> calls;
  static std::mutex lock;
  static std::condition_variable called;
  struct Slow {
    static bool Fetch(ImageRequest* request) {
      {
        std::lock_guard guard(lock);
        calls.emplace_back(request->url, std::this_thread::get_id());
      }
      called.notify_all();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the slow server
      return true;
    }
  };
  {
    std::lock_guard guard(lock);
    calls.clear();
  }
  CSettings settings;
  CAppCatalog catalog(&Slow::Fetch, settings, "/nonexistent/tessaly-images");
  catalog.SetRecommendedIconBudget(std::chrono::milliseconds(1));
  CatalogSession session;
  constexpr size_t kIcons = 8;
  for (size_t i = 1; i <= kIcons; ++i) session.records.push_back(Record("r" + std::to_string(i), {"推荐安装"}));
  ASSERT_TRUE(catalog.LoadCatalog(session));
  const size_t all = kIcons + 3 * kIcons;  // then each record's three screenshots
  {
    std::unique_lock guard(lock);
    called.wait_for(guard, std::chrono::seconds(20), [&] { return calls.size() >= all; });
  }
  catalog.StopImageThread();
  const auto seen = [&] {
    std::lock_guard guard(lock);
    return calls;
  }();
  ASSERT_EQ(seen.size(), all);
  const std::thread::id imageThread = seen.back().second;  // a screenshot: only that thread fetches them
  const auto during = static_cast<size_t>(
      std::count_if(seen.begin(), seen.end(), [&](const auto& c) { return c.second != imageThread; }));
  EXPECT_GE(during, 1u);
  EXPECT_LE(during, 4u);  // at most what the fetchers claimed before the budget passed
  std::vector<std::string> icons;
  for (size_t i = 0; i < kIcons; ++i) {
    EXPECT_EQ(seen[i].second != imageThread, i < during) << i;
    icons.push_back(seen[i].first);
  }
  std::sort(icons.begin(), icons.begin() + static_cast<std::ptrdiff_t>(during));  // side by side, any order
  for (size_t i = 0; i < kIcons; ++i) EXPECT_EQ(icons[i], "http://h/icon/r" + std::to_string(i + 1) + ".png");
  EXPECT_EQ(seen[kIcons].first, "http://h/s/1.png");
}

// The window loads on a worker and installs on its own thread: until then the store shows
// nothing of the answer, and a loading told to stop fetches no icon, leaving them all to the
// image thread.
TEST(LoadingOffTheStore, ListsEnterTheStoreOnlyWhenInstalled) {
  static std::atomic<int> fetches;
  struct Counting {
    static bool Fetch(ImageRequest*) {
      ++fetches;
      return true;
    }
  };
  fetches = 0;
  CSettings settings;
  CAppCatalog catalog(&Counting::Fetch, settings, "/nonexistent/tessaly-images");
  catalog.StopImageThread();
  CatalogSession session;
  session.records = {Record("r1", {"推荐安装", "浏览器"}), Record("r2", {"浏览器"})};
  LoadedCatalog loaded;
  std::thread worker([&] {
    loaded = catalog.LoadLists(session);
    catalog.FetchRecommendedIcons(loaded, [] { return true; });
  });
  worker.join();
  EXPECT_EQ(fetches.load(), 0);
  EXPECT_EQ(loaded.recommendedFetched, 0u);
  std::vector<AppInstallItem> items, matches;
  catalog.CopyList(6, items);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(catalog.Search(ToNarrow(L"名称 r2"), matches), 0);

  catalog.InstallLoaded(std::move(loaded));
  catalog.CopyList(6, items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->id, "r1");
  catalog.CopyList(0, items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].homeCategory, 6);
  EXPECT_EQ(catalog.Search(ToNarrow(L"名称 r2"), matches), 1);
}

}  // namespace
}  // namespace tessaly
