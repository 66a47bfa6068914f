/*
 * Holds the store's lists and runs the operations on them, keeping the search indexes in step. An
 * application enters through Append, which stores the item and, for a searched list, its folded
 * texts under the same entry number. UpdateApp replaces both sides, and Search turns the entry
 * numbers of its matches back into items, so the two must change under one hold of the lock.
 * Readers get copies, which may be out of date once the call returns.
 */
#include "catalog/AppCatalog.h"

#include <exception>
#include <optional>

#include "common/Text.h"
#include "platform/Paths.h"

namespace tessaly {
namespace {

// The category names in index order. Held wide here and narrowed once into the system's code
// page, so they compare equal to the catalog's names whatever that code page is.
constexpr const wchar_t* kCategoryNames[kCategoryCount] = {
    L"推荐安装", L"影音娱乐", L"驱动下载", L"下载工具类", L"病毒防护类", L"银行网银类",
    L"浏览器", L"即时通讯类", L"办公类", L"影音图像编辑类", L"语言翻译类", L"输入法",
    L"系统美化类", L"解压软件", L"插件", L"股票理财类", L"游戏相关",
};

}  // namespace

const wchar_t* CategoryName(int index) { return index >= 0 && index < kCategoryCount ? kCategoryNames[index] : L""; }

namespace {

bool SameSearchTexts(const AppInstallItem& a, const AppInstallItem& b) {
  return a->name == b->name && a->info == b->info && a->des == b->des;
}

}  // namespace

CAppCatalog::CAppCatalog(ImageFetcher fetchImage, CSettings& settings, std::filesystem::path programFolder)
    : CAppCatalog(fetchImage, nullptr, settings, std::move(programFolder)) {}

CAppCatalog::CAppCatalog(ImageFetcher fetchImage, ImageBatchFetcher fetchImages, CSettings& settings,
                         std::filesystem::path programFolder)
    : fetchImage_(fetchImage), fetchImages_(fetchImages), settings_(settings), programFolder_(std::move(programFolder)) {
  if (programFolder_.empty()) programFolder_ = platform::ExecutablePath().parent_path();
  categories_.reserve(kCategoryCount);
  for (int i = 0; i < kCategoryCount; ++i) categories_.emplace_back(ToNarrow(kCategoryNames[i]), i);
  // Started last because the pass receives `this`: by now the folder and the category table are
  // set.
  if (imageThread_.Start(&CAppCatalog::ImageThreadPass, this)) imageThread_.Enable(true);
}

// Members are destroyed in reverse order, so the lists and their lock would go before
// imageThread_; stopping it here comes ahead of both.
CAppCatalog::~CAppCatalog() { StopImageThread(); }

void CAppCatalog::StopImageThread() { imageThread_.Stop(std::chrono::milliseconds(0)); }

void CAppCatalog::EndImagesSoon() { imageThread_.RequestStop(); }

bool CAppCatalog::SetOwner(IOwnerWindow* owner) {
  owner_ = owner;
  return true;
}

// Folds while the text is still wide: in a code page such as GBK the second byte of a character
// can equal a Latin letter, and folding bytes would alter that character.
CAppCatalog::SearchTexts CAppCatalog::NarrowTexts(const AppInstallItem& item) {
  return {ToNarrow(FoldLatinCase(item->name)), ToNarrow(FoldLatinCase(item->info)), ToNarrow(FoldLatinCase(item->des))};
}

// Takes the same steps as NarrowTexts, so key and indexed text compare byte for byte. A conversion
// that throws ends in the unfolded keyword too.
std::string CAppCatalog::SearchKey(std::string_view keyword) {
  try {
    const std::wstring wide = ToWide(keyword);
    // Bytes the code page does not read back as they came are looked for as they are.
    if (ToNarrow(wide) == keyword) return ToNarrow(FoldLatinCase(wide));
  } catch (const std::exception&) {
  }
  return std::string(keyword);
}

// `list` is not checked here, so callers must pass a valid one. The conversion runs before the
// lock is taken, and before `item` is moved from.
void CAppCatalog::Append(int list, AppInstallItem item, const SearchTexts* narrow) {
  SearchTexts made;
  if (Searched(list) && narrow == nullptr) {
    made = NarrowTexts(item);
    narrow = &made;
  }
  std::lock_guard guard(lock_);
  lists_[list].push_back(std::move(item));
  if (Searched(list)) searchIndexes_[list].Append(*narrow);
}

bool CAppCatalog::FindApp(int list, const std::string& id, std::int32_t& position, AppInstallItem& out) const {
  if (!ValidList(list)) return false;
  std::lock_guard guard(lock_);
  const auto& items = lists_[list];
  // Runs from the end, so among duplicates the last added wins: ids a, b, a give position 2 for a.
  // On a miss `position` and `out` stay as they were.
  for (size_t i = items.size(); i-- > 0;) {
    if (items[i]->id == id) {
      out = items[i];
      position = static_cast<std::int32_t>(i);
      return true;
    }
  }
  return false;
}

// Replaces every entry with this id, where FindApp reports one. The result is true even when
// nothing matched.
bool CAppCatalog::UpdateApp(int list, const std::string& id, AppInstallItem item) {
  if (!ValidList(list)) return true;
  std::lock_guard guard(lock_);
  auto& items = lists_[list];
  std::optional<SearchTexts> narrow;  // made at most once, and only when a searched text changed
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i]->id != id) continue;
    // Write-backs from the engine carry the very texts the list holds; convert only what changed.
    if (Searched(list) && !items[i].SharesTexts(item) && !SameSearchTexts(items[i], item)) {
      if (!narrow) narrow = NarrowTexts(item);
      searchIndexes_[list].Replace(i, *narrow);
    }
    // Must follow the comparison above, which needs the old texts.
    items[i] = item;
  }
  return true;
}

bool CAppCatalog::SetChecked(int list, const std::string& id, bool checked) {
  if (!ValidList(list)) return true;
  std::lock_guard guard(lock_);
  for (auto& item : lists_[list]) {
    if (item->id == id) item.checked = checked;
  }
  return true;
}

bool CAppCatalog::SetCheckedAll(int list, bool checked) {
  if (!ValidList(list)) return true;
  std::lock_guard guard(lock_);
  for (auto& item : lists_[list]) item.checked = checked;
  return true;
}

// Replaces what `out` held, but an invalid list leaves it untouched and still returns true.
bool CAppCatalog::CopyList(int list, std::vector<AppInstallItem>& out) const {
  if (!ValidList(list)) return true;
  std::lock_guard guard(lock_);
  out.clear();
  out.reserve(lists_[list].size());
  for (const auto& item : lists_[list]) out.push_back(item);
  return true;
}

// Adds to `out` without clearing it, so calls for several lists can gather into one vector.
bool CAppCatalog::CollectChecked(int list, std::vector<AppInstallItem>& out) const {
  if (!ValidList(list)) return true;
  std::lock_guard guard(lock_);
  for (const auto& item : lists_[list]) {
    if (item.checked) out.push_back(item);
  }
  return true;
}

// Matches are added to `out` in list order, and the result counts this call's only. List 0 has no
// index and is passed over; an application matching in lists 3 and 5 is returned twice.
std::int32_t CAppCatalog::Search(std::string_view keyword, std::vector<AppInstallItem>& out) const {
  const std::string key = SearchKey(keyword);
  std::int32_t found = 0;
  std::lock_guard guard(lock_);
  for (int list = 1; list < kCategoryCount; ++list) {
    const auto& items = lists_[list];
    searchIndexes_[list].ForEachMatch(key, [&](size_t entry) {
      out.push_back(items[entry]);
      ++found;
    });
  }
  return found;
}

bool CAppCatalog::IsRecommended(const std::string& id) const {
  std::lock_guard guard(lock_);
  for (const auto& item : lists_[0]) {
    if (item->id == id) return true;
  }
  return false;
}

bool CAppCatalog::AddSearchResult(const AppInstallItem& item) {
  Append(kSearchList, item);
  return true;
}

bool CAppCatalog::ClearSearchResults() {
  std::lock_guard guard(lock_);
  // This list is not a searched one, so there is no index to clear with it.
  lists_[kSearchList].clear();
  return true;
}

bool CAppCatalog::AddDetailItem(const AppInstallItem& item) {
  Append(kDetailList, item);
  return true;
}

bool CAppCatalog::ClearDetail() {
  std::lock_guard guard(lock_);
  lists_[kDetailList].clear();
  return true;
}

bool CAppCatalog::AnyBusy(int list) const {
  if (!ValidList(list)) return false;
  std::lock_guard guard(lock_);
  for (const auto& item : lists_[list]) {
    if (IsBusyState(item.state)) return true;
  }
  return false;
}

// Compares exact bytes in the system's code page: "浏览器" gives 6, and an unknown name gives -1,
// which ValidList rejects.
std::int32_t CAppCatalog::CategoryOfType(std::string_view name) const {
  for (const auto& [categoryName, index] : categories_) {
    if (categoryName == name) return index;
  }
  return -1;
}

}  // namespace tessaly
