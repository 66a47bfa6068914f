// Loading the service's answer into the store, local file places and the image fetches.
#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "catalog/AppCatalog.h"
#include "catalog/DownloadFolder.h"
#include "common/Text.h"
#include "platform/SideBySide.h"

namespace tessaly {
namespace {

constexpr unsigned kIconFetchers = 4;

// An application shown in several lists names the same files. One after another, a second
// request finds the file there; side by side it would fetch it again.
void KeepEachFileOnce(std::vector<ImageRequest>& requests) {
  std::unordered_set<std::wstring> named;
  std::erase_if(requests, [&](const ImageRequest& r) { return !named.insert(r.localPath).second; });
}

std::string_view SkipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return text.substr(i);
}

// The leading decimal number of a text, as the C runtime's atof reads it (no hex, no inf/nan).
float LeadingFloat(std::string_view text) {
  text = SkipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return 0.0f;
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond a double: huge unless the exponent is negative.
    const auto e = text.find_first_of("eE");
    value = (e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-') ? 0.0 : DBL_MAX;
  } else if (result.ec != std::errc()) {
    return 0.0f;
  }
  // Stored as a 32-bit float; values beyond it saturate rather than overflow.
  const float stored = value > FLT_MAX ? FLT_MAX : static_cast<float>(value);
  return negative ? -stored : stored;
}

// The size printed with one decimal in unit 0 (b), 1 (Kb), 2 (Mb) or 3 (Gb).
std::wstring Printed(int unit, float value) {
  char buffer[64];
  const double v = static_cast<double>(value);
  switch (unit) {
    case 0: std::snprintf(buffer, sizeof(buffer), "%.1fb", v); break;
    case 1: std::snprintf(buffer, sizeof(buffer), "%.1fKb", v); break;
    case 2: std::snprintf(buffer, sizeof(buffer), "%.1fMb", v); break;
    default: std::snprintf(buffer, sizeof(buffer), "%.1fGb", v); break;
  }
  return ToWide(buffer);
}

// The block lives as long as the process: paths built by appending keep no spare room.
void ShrinkTexts(AppTexts& texts) {
  for (std::wstring* text : {&texts.name, &texts.info, &texts.des, &texts.version, &texts.sizeText, &texts.updated_at,
                             &texts.packageFile, &texts.iconFile, &texts.imgFiles[0], &texts.imgFiles[1],
                             &texts.imgFiles[2]})
    text->shrink_to_fit();
  for (std::string* text : {&texts.url, &texts.icon, &texts.imgs[0], &texts.imgs[1], &texts.imgs[2], &texts.path,
                            &texts.args, &texts.id})
    text->shrink_to_fit();
}

}  // namespace

std::wstring FormatSize(std::string_view size) {
  float v = LeadingFloat(size);
  if (!(static_cast<double>(v) > 0.1)) return L"0b";
  std::wstring text = Printed(0, v);
  for (int unit = 1; unit <= 3; ++unit) {
    if (v > 1024.0f) {
      v = v / 1024.0f;
      text = Printed(unit, v);
    }
  }
  return text;
}

std::int64_t LeadingInteger(std::string_view text) {
  text = SkipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // One sign only: from_chars would take a second one.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) return negative ? INT64_MIN : INT64_MAX;
  if (result.ec != std::errc()) return 0;
  return negative ? -value : value;
}

bool IsSafeComponent(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
  // Controls as the code page decodes them: in UTF-8 a C1 control is two bytes that no byte
  // test catches, and in GBK a trail byte may be a backslash that is no backslash at all.
  std::wstring decoded;
  try {
    decoded = ToWide(name);
  } catch (const std::exception&) {
    return false;
  }
  for (const wchar_t c : decoded) {
    if (c == L'/' || c == L'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

std::wstring CAppCatalog::DefaultDownloadFolder() const { return ToWide(programFolder_.string()) + L"/Download"; }

std::wstring CAppCatalog::ImageFolder() const {
  const std::wstring folder = DefaultDownloadFolder();
  // A program installed where its user may not write still shows its pictures.
  if (imageFallback_.empty() || CanWriteUnder(programFolder_ / "Download")) return folder;
  return ToWide(imageFallback_.string());
}

std::wstring CAppCatalog::LocalPathUnder(const std::wstring& root, const std::string& url, const std::string& id) {
  if (!IsSafeComponent(id)) return {};
  std::wstring path = root + L"/" + ToWide(id);
  const size_t slash = url.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string_view name = std::string_view(url).substr(slash + 1);
    // A name that could leave the application's folder gets no file at all.
    if (!IsSafeComponent(name)) return {};
    path += L"/" + ToWide(name);
  }
  return path;
}

std::wstring CAppCatalog::BuildLocalPath(const std::string& url, const std::string& id, bool createFolder) const {
  const std::wstring path = LocalPathUnder(DefaultDownloadFolder(), url, id);
  if (!path.empty() && owner_.load() != nullptr && createFolder) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(ToNarrow(DefaultDownloadFolder() + L"/" + ToWide(id))),
                                        ignored);
  }
  return path;
}

bool CAppCatalog::LoadCatalog(const CatalogSession& session) {
  LoadedCatalog loaded = LoadLists(session);
  FetchRecommendedIcons(loaded);
  InstallLoaded(std::move(loaded));
  return true;
}

LoadedCatalog CAppCatalog::LoadLists(const CatalogSession& session) const {
  LoadedCatalog loaded;
  loaded.anyRecord = !session.records.empty();
  // No folder is made here: each comes with the first file that goes into it.
  const std::wstring packageRoot = DefaultDownloadFolder();
  const std::wstring imageRoot = ImageFolder();
  // Every operation names an application by its id: the first record placed keeps it.
  std::unordered_set<std::string_view> ids;
  size_t sameId = 0;
  std::string_view firstSameId;
  for (const CatalogRecord& record : session.records) {
    // The id names a folder and travels into command lines: one safe component or nothing.
    if (!IsSafeComponent(record.id)) continue;
    bool placed = false;
    for (const auto& type : record.type) placed = placed || CategoryOfType(type) >= 0;
    if (!placed) continue;
    if (ids.count(record.id) != 0) {
      if (sameId++ == 0) firstSameId = record.id;
      continue;
    }

    AppInstallItem proto;
    AppTexts& texts = proto.EditTexts();
    try {
      texts.name = ToWide(record.name);
      texts.info = ToWide(record.info);
      texts.des = ToWide(record.des);
      texts.version = ToWide(record.version);
      texts.updated_at = ToWide(record.updated_at);
      proto.progressText = L"0";
      texts.sizeText = FormatSize(record.size);
      texts.packageFile = LocalPathUnder(packageRoot, record.url, record.id);
      texts.iconFile = LocalPathUnder(imageRoot, record.icon, record.id);
      for (size_t i = 0; i < texts.imgs.size(); ++i) {
        if (i < record.imgs.size()) texts.imgs[i] = record.imgs[i];
        texts.imgFiles[i] = LocalPathUnder(imageRoot, texts.imgs[i], record.id);
      }
    } catch (const std::exception&) {
      // A text that cannot be converted costs its record, not the load.
      continue;
    }
    texts.url = record.url;
    texts.icon = record.icon;
    texts.path = record.path;
    texts.args = record.args;
    texts.id = record.id;
    proto.sizeBytes = LeadingInteger(record.size);
    ShrinkTexts(texts);

    // Every copy of the record shares its texts; their narrow forms are made once for all of them.
    ids.insert(record.id);
    std::optional<SearchTexts> narrow;
    std::array<bool, kCategoryCount> listed{};
    for (size_t j = 0; j < record.type.size(); ++j) {
      const std::int32_t idx = CategoryOfType(record.type[j]);
      // A category named twice is still one list with one copy.
      if (idx < 0 || listed[static_cast<size_t>(idx)]) continue;
      listed[static_cast<size_t>(idx)] = true;
      if (!narrow && Searched(idx)) narrow = NarrowTexts(proto);
      AppInstallItem item = proto;
      item.category = idx;
      item.homeCategory = idx;
      if (idx == 0) {
        const size_t other = j == 0 ? 1 : 0;
        item.homeCategory = other < record.type.size() ? CategoryOfType(record.type[other]) : -1;
      }
      AppendTo(loaded, idx, std::move(item), narrow ? &*narrow : nullptr);
    }
  }
  if (sameId > 0) {
    std::fprintf(stderr, "Tessaly: %zu catalog record(s) left out: their id was taken by an earlier one (first \"%.*s\")\n",
                 sameId, static_cast<int>(firstSameId.size()), firstSameId.data());
  }
  for (auto& index : loaded.searchIndexes) index.Shrink();
  return loaded;
}

void CAppCatalog::AppendTo(LoadedCatalog& loaded, int list, AppInstallItem item, const SearchTexts* narrow) {
  if (Searched(list)) {
    loaded.searchIndexes[static_cast<size_t>(list)].Append(narrow ? *narrow : NarrowTexts(item));
  }
  loaded.lists[static_cast<size_t>(list)].push_back(std::move(item));
}

void CAppCatalog::InstallLoaded(LoadedCatalog loaded) {
  // Packages go beside the program until the user or the remembered settings chose a folder.
  if (settings_.DownloadFolder().empty()) settings_.SetDownloadFolder(DefaultDownloadFolder());
  bool recommendedWereEmpty = true;
  {
    std::lock_guard guard(lock_);
    recommendedWereEmpty = lists_[0].empty();
    for (size_t list = 0; list < loaded.lists.size(); ++list) {
      auto& items = loaded.lists[list];
      if (lists_[list].empty()) {
        lists_[list] = std::move(items);
        if (Searched(static_cast<int>(list))) searchIndexes_[list] = std::move(loaded.searchIndexes[list]);
        continue;
      }
      // Behind what is there already; its index entries are made again.
      for (AppInstallItem& item : items) {
        if (Searched(static_cast<int>(list))) searchIndexes_[list].Append(NarrowTexts(item));
        lists_[list].push_back(std::move(item));
      }
    }
  }
  // The image thread reads this once it sees the flag; behind older records it starts at the
  // top, where icons already on disk cost no request.
  recommendedLeft_.store(recommendedWereEmpty ? loaded.recommendedFetched : 0);
  if (loaded.anyRecord) {
    imagesPending_.store(true);
    imageThread_.Wake();
  }
}

bool CAppCatalog::FetchImage(const std::wstring& localPath, const std::string& url) const {
  if (fetchImage_ == nullptr || localPath.empty()) return false;
  ImageRequest request{localPath, url};
  return FetchImageInto(fetchImage_, request);
}

bool CAppCatalog::WaitForIconFetches(std::chrono::milliseconds limit) const {
  std::unique_lock hold(iconFetchLock_);
  return iconFetchEnded_.wait_for(hold, limit, [&] { return iconFetches_ == 0; });
}

bool CAppCatalog::FetchRecommendedIcons() {
  LoadedCatalog loaded;
  CopyList(0, loaded.lists[0]);
  FetchRecommendedIcons(loaded);
  recommendedLeft_.store(loaded.recommendedFetched);
  return true;
}

void CAppCatalog::FetchRecommendedIcons(LoadedCatalog& loaded, const std::function<bool()>& stop) const {
  const std::vector<AppInstallItem>& items = loaded.lists[0];
  // Counted while it runs, so that a process ending meanwhile lets the fetch in flight remove
  // its unfinished file first.
  struct Counted {
    const CAppCatalog& store;
    explicit Counted(const CAppCatalog& s) : store(s) {
      std::lock_guard guard(store.iconFetchLock_);
      ++store.iconFetches_;
    }
    ~Counted() {
      {
        std::lock_guard guard(store.iconFetchLock_);
        --store.iconFetches_;
      }
      store.iconFetchEnded_.notify_all();
    }
  } counted(*this);
  // The first page waits for this: a slow image server must not hold it for every icon's own
  // time limit, so past the budget the image thread takes over. A few fetchers side by side,
  // each with its own kept connection, since one after another the icons' round trips add up.
  const auto start = std::chrono::steady_clock::now();
  loaded.recommendedFetched = platform::RunSideBySide(
      items.size(), kIconFetchers, [&](size_t i) { FetchImage(items[i]->iconFile, items[i]->icon); },
      [&](size_t i) {
        if (i > 0 && std::chrono::steady_clock::now() - start >= iconBudget_) return false;
        return !(stop && stop());
      });
}

std::vector<ImageRequest> CAppCatalog::ImagePassRequests() const {
  std::vector<ImageRequest> requests;
  const auto add = [&](const std::wstring& localPath, const std::string& url) {
    if (!localPath.empty()) requests.push_back({localPath, url});
  };
  std::vector<AppInstallItem> items;
  CopyList(0, items);
  for (size_t i = recommendedLeft_.load(); i < items.size(); ++i) add(items[i]->iconFile, items[i]->icon);
  for (int list = 1; list <= 18; ++list) {
    CopyList(list, items);
    for (const auto& item : items) add(item->iconFile, item->icon);
  }
  for (int list = 0; list <= 18; ++list) {
    CopyList(list, items);
    for (const auto& item : items) {
      for (size_t i = 0; i < item->imgs.size(); ++i) add(item->imgFiles[i], item->imgs[i]);
    }
  }
  return requests;
}

bool CAppCatalog::ImagePass() {
  if (imagesPending_.exchange(false)) {
    std::vector<ImageRequest> requests = ImagePassRequests();
    if (fetchImages_ != nullptr) {
      // Side by side on one thread, the pass waits once for several answers.
      KeepEachFileOnce(requests);
      (void)FetchImagesInto(fetchImages_, requests, &CAppCatalog::ImagePassStopped, this);
    } else {
      for (ImageRequest& request : requests) {
        if (imageThread_.StopRequested()) return false;
        (void)FetchImageInto(fetchImage_, request);
      }
    }
    if (imageThread_.StopRequested()) return false;
  }
  // Loading wakes the thread; until then, and after its one pass, it sleeps.
  return imageThread_.WaitForWork();
}

bool CAppCatalog::ImagePassStopped(void* context) {
  return static_cast<const CAppCatalog*>(context)->imageThread_.StopRequested();
}

bool CAppCatalog::ImageThreadPass(void* context) { return static_cast<CAppCatalog*>(context)->ImagePass(); }

}  // namespace tessaly
