// The catalog store: 21 lists of AppInstallItem behind one lock, the category table, and the
// image thread that fetches icons and screenshots once after loading.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/AppInstallItem.h"
#include "catalog/SearchIndex.h"
#include "common/Records.h"
#include "runtime/EventThread.h"
#include "runtime/OwnerWindow.h"
#include "runtime/ProcessValues.h"

namespace tessaly {

inline constexpr int kCategoryCount = 17;  // lists 0 to 16
// The name of category `index` ("推荐安装" …); empty outside 0 to 16.
const wchar_t* CategoryName(int index);
inline constexpr int kSearchList = 17;
inline constexpr int kDetailList = 20;
inline constexpr int kListCount = 21;

// The service client's image download: writes `url` to `localPath` unless something is there.
using ImageFetcher = bool (*)(ImageRequest* request);
// The same for many requests side by side, started in order, `stop` asked before each start;
// returns how many requests were taken up.
using ImageBatchFetcher = std::size_t (*)(std::vector<ImageRequest>* requests, bool (*stop)(void* context),
                                          void* context);

// A loading's result before it enters the store: lists 0 to 16 and their search indexes, and how
// far the recommended icons were fetched. A plain value, made on any thread.
struct LoadedCatalog {
  std::array<std::vector<AppInstallItem>, kCategoryCount> lists;
  std::array<CSearchIndex, kCategoryCount> searchIndexes;
  size_t recommendedFetched = 0;
  bool anyRecord = false;  // the answer held at least one record
};

class CAppCatalog {
 public:
  // `fetchImage` may be null: then no image is fetched. `programFolder` is where the
  // "Download" folder lives; empty means the running program's folder.
  explicit CAppCatalog(ImageFetcher fetchImage, CSettings& settings = Settings(),
                       std::filesystem::path programFolder = {});
  // With `fetchImages`, the image thread's pass hands its requests over in one batch.
  CAppCatalog(ImageFetcher fetchImage, ImageBatchFetcher fetchImages, CSettings& settings = Settings(),
              std::filesystem::path programFolder = {});
  CAppCatalog(const CAppCatalog&) = delete;
  CAppCatalog& operator=(const CAppCatalog&) = delete;
  ~CAppCatalog();

  bool SetOwner(IOwnerWindow* owner);

  // Loading and local files. LoadCatalog is LoadLists, FetchRecommendedIcons and
  // InstallLoaded in one; the window runs the first two off its thread and installs on it.
  bool LoadCatalog(const CatalogSession& session);
  // Reads the session in place and touches nothing of the store's lists; any thread.
  LoadedCatalog LoadLists(const CatalogSession& session) const;
  // Fetches list 0's icons within the budget, stopping early when `stop` says so (asked
  // between icons); any thread.
  void FetchRecommendedIcons(LoadedCatalog& loaded, const std::function<bool()>& stop = {}) const;
  // Puts the loaded lists behind the existing ones and sets the image thread going; points the
  // download folder setting at the default while nothing else chose one. On the window's thread.
  void InstallLoaded(LoadedCatalog loaded);
  // The application's file of `url` under the default download folder; sets nothing.
  std::wstring BuildLocalPath(const std::string& url, const std::string& id, bool createFolder) const;
  // The program's folder followed by "Download": where packages go until the user picks another
  // folder, and the pictures whenever it can be written.
  std::wstring DefaultDownloadFolder() const;
  // Where the pictures go when the default download folder cannot be written; empty for none.
  // Set before loading.
  void SetImageFallbackFolder(std::filesystem::path folder) { imageFallback_ = std::move(folder); }
  // The folder the next loading puts the pictures under.
  std::wstring ImageFolder() const;
  // Waits, at most `limit`, until no loading fetches its recommended icons; true when none does.
  bool WaitForIconFetches(std::chrono::milliseconds limit) const;
  bool FetchRecommendedIcons();
  // How long the loading goes on fetching recommended icons (judged between icons, the first
  // always fetched); the image thread fetches the rest before anything else. Set before loading.
  void SetRecommendedIconBudget(std::chrono::milliseconds budget) { iconBudget_ = budget; }
  bool ImagePass();
  // Ends the image thread now (it ends its current download first); the destructor does the
  // same. A process's store calls it before the libraries' exit cleanup, which its static
  // destructor would follow.
  void StopImageThread();
  // The image thread fetches nothing more after the image in progress; StopImageThread joins it.
  void EndImagesSoon();
  std::uint64_t ImagePasses() const { return imageThread_.Passes(); }

  // Store operations; every one holds the lock for its whole run and no longer.
  [[nodiscard]] bool FindApp(int list, const std::string& id, std::int32_t& position, AppInstallItem& out) const;
  bool UpdateApp(int list, const std::string& id, AppInstallItem item);
  bool SetChecked(int list, const std::string& id, bool checked);
  bool SetCheckedAll(int list, bool checked);
  bool CopyList(int list, std::vector<AppInstallItem>& out) const;
  bool CollectChecked(int list, std::vector<AppInstallItem>& out) const;
  std::int32_t Search(std::string_view keyword, std::vector<AppInstallItem>& out) const;
  bool IsRecommended(const std::string& id) const;
  bool AddSearchResult(const AppInstallItem& item);
  bool ClearSearchResults();
  bool AddDetailItem(const AppInstallItem& item);
  bool ClearDetail();
  bool AnyBusy(int list) const;
  // Not locked: the table is written by the constructor only.
  std::int32_t CategoryOfType(std::string_view name) const;

 private:
  using SearchTexts = CSearchIndex::Texts;

  // The narrow texts as the index holds them, Latin letters folded.
  static SearchTexts NarrowTexts(const AppInstallItem& item);
  // The keyword folded as the index's texts are.
  static std::string SearchKey(std::string_view keyword);
  static bool Searched(int list) { return list >= 1 && list < kCategoryCount; }
  static bool ValidList(int list) { return list >= 0 && list < kListCount; }
  // `narrow`, the record's narrow texts, is read for lists 1 to 16 only; the loader makes it once
  // for all copies of a record.
  void Append(int list, AppInstallItem item, const SearchTexts* narrow = nullptr);
  static void AppendTo(LoadedCatalog& loaded, int list, AppInstallItem item, const SearchTexts* narrow);
  // The file of `url` in the application's folder under `root`; empty for an unsafe id or name.
  static std::wstring LocalPathUnder(const std::wstring& root, const std::string& url, const std::string& id);
  bool FetchImage(const std::wstring& localPath, const std::string& url) const;
  // The pass's requests in its order.
  std::vector<ImageRequest> ImagePassRequests() const;
  static bool ImageThreadPass(void* context);
  static bool ImagePassStopped(void* context);

  ImageFetcher fetchImage_;
  ImageBatchFetcher fetchImages_ = nullptr;
  CSettings& settings_;
  std::filesystem::path programFolder_;
  std::filesystem::path imageFallback_;
  // Guards iconFetches_, the loadings fetching their recommended icons now; held only to count.
  mutable std::mutex iconFetchLock_;
  mutable std::condition_variable iconFetchEnded_;
  mutable int iconFetches_ = 0;
  CEventThread imageThread_;
  std::vector<std::pair<std::string, std::int32_t>> categories_;  // narrow name, index
  // Set by the window's thread, read by a loading's folder creation on any thread.
  std::atomic<IOwnerWindow*> owner_{nullptr};
  std::atomic<bool> imagesPending_{false};
  std::chrono::milliseconds iconBudget_{std::chrono::seconds(5)};
  // Where in list 0 the loading's icon fetch stopped; written before imagesPending_ is set.
  std::atomic<size_t> recommendedLeft_{0};
  // Guards lists_ and searchIndexes_. After the download manager's and the install queue's
  // locks, before the event queues'; never held across a file or network operation or across two
  // operations.
  mutable std::mutex lock_;
  std::array<std::vector<AppInstallItem>, kListCount> lists_;
  // Entry i of index n holds the narrow name, info and des of lists_[n][i]; lists 1 to 16 only.
  std::array<CSearchIndex, kCategoryCount> searchIndexes_;
};

// Size text of the catalog ("5000000") for display ("4.8Mb").
std::wstring FormatSize(std::string_view size);
// Leading decimal integer of a text (blanks skipped, optional sign), 0 when there is none.
std::int64_t LeadingInteger(std::string_view text);
// One path component that stays where it is put: not empty, ".", "..", no separator, no
// C0 or C1 control character or DEL, judged on the characters the system's code page decodes.
bool IsSafeComponent(std::string_view name);

}  // namespace tessaly
