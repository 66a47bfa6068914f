/*
 * Builds and shows two lists: the applications installed on this machine and the past installation
 * attempts. InstalledRows merges the catalog's lists with the recorded installations into rows,
 * which SetRows stores and indexes by id. UpdateRow then keeps the state of single rows current,
 * and getView turns state and versions into text. Clicks are traced back through the item panel to
 * a row: the update button asks the owner to install, and a history row hands its log file to a
 * callback.
 */
#include "views/MySoftwareAdapter.h"

#include <ctime>
#include <unordered_set>

#include "catalog/Version.h"
#include "views/RowStatePage.h"

namespace tessaly {
namespace {

using SOUI::EventArgs;
using SOUI::SWindow;

// Rows and records carry the state as a plain integer, so the enum value is converted for the
// comparison.
bool Is(std::int32_t state, AppState wanted) { return state == static_cast<std::int32_t>(wanted); }

// The position of the item panel holding the sender of `e`, or -1.
int PositionOf(EventArgs* e) {
  auto* sender = dynamic_cast<SWindow*>(e->sender);
  SOUI::SItemPanel* panel = sender ? SOUI::SItemPanel::FromChild(sender) : nullptr;
  // Callers reject -1 with the same range check that guards their row access.
  return panel ? panel->GetItemIndex() : -1;
}

// Pages of "tab_my_software_item".
constexpr int kStatePage = 0;
constexpr int kUpdatePage = 1;

}  // namespace

// Rows come in catalog order first, then the recorded applications the catalog did not supply, in
// the order they were recorded. Each id appears once.
std::vector<InstalledRow> InstalledRows(const CAppCatalog& store, const std::vector<InstalledApp>& recorded) {
  // The keys are views of the ids inside `recorded`, and the values point into it, so the map must
  // not outlive it. If an id is recorded twice, emplace keeps the first entry.
  std::unordered_map<std::string_view, const InstalledApp*> recordedById;
  for (const InstalledApp& app : recorded) recordedById.emplace(app.id, &app);
  std::vector<InstalledRow> rows;
  std::unordered_set<std::string> shown;
  std::vector<AppInstallItem> items;
  for (int list = 0; list < kCategoryCount; ++list) {
    store.CopyList(list, items);
    for (const AppInstallItem& item : items) {
      const auto found = recordedById.find(item->id);
      const bool installedNow = Is(item.state, AppState::Installed) || Is(item.state, AppState::Updatable);
      // A record alone is enough, even when the catalog's state does not say installed. An
      // application found in lists 3 and 7 is taken from list 3 and skipped in 7, so its row
      // carries the category of the first list.
      if ((!installedNow && found == recordedById.end()) || shown.count(item->id)) continue;
      shown.insert(item->id);
      InstalledRow row;
      row.id = item->id;
      row.name = item->name;
      // The version found with the catalog item wins, then the recorded one; with neither the text
      // stays empty.
      row.installedVersion = !item.installedVersion.empty() ? item.installedVersion
                             : found != recordedById.end()  ? found->second->version
                                                            : std::wstring();
      row.catalogVersion = item->version;
      row.progressText = item.progressText;
      row.state = item.state;
      row.homeCategory = item.homeCategory;
      row.category = item.category;
      // Marks that the catalog knows the application; UpdateRow and the update button pass over
      // rows without it.
      row.listed = true;
      rows.push_back(std::move(row));
    }
  }
  for (const InstalledApp& app : recorded) {
    // insert tests and marks in one step, so this skips both what the catalog loop already added
    // and an id recorded twice.
    if (!shown.insert(app.id).second) continue;
    InstalledRow row;
    row.id = app.id;
    row.name = app.name;
    row.installedVersion = app.version;
    rows.push_back(std::move(row));
  }
  return rows;
}

// With 1.2 noted as installed and 1.3 in the catalog, an updatable row names both. The same
// numbers in the state Installed show 1.3 alone. With 1.4 noted and 1.3 in the catalog, 1.4 stays.
std::wstring InstalledVersionText(const InstalledRow& row) {
  if (Is(row.state, AppState::Updatable)) return L"版本:" + row.installedVersion + L"，可更新至 " + row.catalogVersion;
  // Installed in this run (a first install or an update) is the catalog's version.
  const bool catalogs = row.listed && Is(row.state, AppState::Installed) &&
                        (row.installedVersion.empty() || IsNewerVersion(row.catalogVersion, row.installedVersion));
  return L"版本:" + (catalogs ? row.catalogVersion : row.installedVersion);
}

std::wstring InstalledStateText(const InstalledRow& row) {
  switch (static_cast<AppState>(row.state)) {
    case AppState::WaitDownload: return L"等待下载";
    case AppState::Downloading: return row.progressText.empty() ? L"正在下载" : row.progressText;
    case AppState::Downloaded:
    case AppState::WaitInstall: return L"等待安装";
    case AppState::Installing: return L"正在安装";
    case AppState::DownloadFailed: return L"下载失败";
    case AppState::InstallFailed: return L"安装失败";
    // Covers Installed, Updatable and any state not named above: a row is in this list because the
    // application is installed or was recorded as such.
    default: return L"已安装";
  }
}

// The switch has no default, so a compiler that warns about missing enum values can point out a
// new outcome. Running, or a number outside the enum, ends at the text below the switch.
std::wstring OutcomeText(const InstallAttempt& attempt) {
  switch (attempt.outcome) {
    case InstallOutcome::Succeeded: return L"安装成功";
    case InstallOutcome::ExitStatus: return L"安装失败 退出码 " + std::to_wstring(attempt.status);
    case InstallOutcome::Signal: return L"安装失败 信号 " + std::to_wstring(attempt.status);
    case InstallOutcome::NotStarted: return L"安装失败 无法启动";
    case InstallOutcome::Refused: return L"安装失败 已拒绝";
    case InstallOutcome::TimedOut: return L"安装失败 已超时";
    case InstallOutcome::Cancelled: return L"已取消";
    case InstallOutcome::Running: break;
  }
  // Still running, or the program ended while it ran.
  return L"未完成";
}

// Takes milliseconds since the Unix epoch and gives local time to the minute. Zero, a negative
// value or a time that cannot be converted gives an empty text.
std::wstring AttemptTimeText(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (ms <= 0 || localtime_r(&seconds, &local) == nullptr) return L"";
  wchar_t text[32];
  // tm counts years from 1900 and months from 0, hence the additions: tm_year 100 and tm_mon 4
  // print as 2000-05. The usual 16 characters and the closing null fit well into the 32.
  std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  return text;
}

// The index is built from rows_ after the move, as the argument no longer holds the rows. It has
// to be rebuilt with every new set, or UpdateRow would write to the wrong row. No notification is
// sent here.
void MySoftwareAdapter::SetRows(std::vector<InstalledRow> rows) {
  rows_ = std::move(rows);
  positionById_.clear();
  for (size_t i = 0; i < rows_.size(); ++i) positionById_.emplace(rows_[i].id, i);
}

void MySoftwareAdapter::UpdateRow(const AppInstallItem& record) {
  const auto found = positionById_.find(record->id);
  if (found == positionById_.end()) return;
  InstalledRow& row = rows_[found->second];
  // A row that came only from the records has no catalog entry behind it, so a catalog record does
  // not change it.
  if (!row.listed) return;
  row.state = record.state;
  row.progressText = record.progressText;
  // An empty version in the record does not wipe out one already known, which may have come from
  // the recorded installation.
  if (!record.installedVersion.empty()) row.installedVersion = record.installedVersion;
  notifyItemDataChanged(static_cast<int>(found->second));
}

void MySoftwareAdapter::getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem->GetChildrenCount() == 0) pItem->InitFromXml(xmlTemplate);
  // Checked after the template is read, so even a panel for a position outside the rows gets its
  // controls.
  if (position < 0 || position >= getCount()) return;
  const InstalledRow& row = rows_[static_cast<size_t>(position)];
  SetChildText(pItem, L"my_software_name", row.name);
  SetChildText(pItem, L"my_software_version", InstalledVersionText(row));
  const bool update = row.listed && Is(row.state, AppState::Updatable);
  SetChildText(pItem, L"my_software_text_state", InstalledStateText(row));
  if (SWindow* button = pItem->FindChildByName(L"my_software_btn_update"))
    button->SubscribeEvent(SOUI::EVT_CMD, SOUI::Subscriber(&MySoftwareAdapter::OnUpdate, this));
  // Exactly one page shows: the update button for a listed row with a newer version, the state
  // text otherwise. The page is set on every fill, because the panel may have shown a row of the
  // other kind.
  if (auto* tab = pItem->FindChildByName2<SOUI::STabCtrl>(L"tab_my_software_item"))
    tab->SetCurSel(update ? kUpdatePage : kStatePage);
}

bool MySoftwareAdapter::OnUpdate(EventArgs* e) {
  const int position = PositionOf(e);
  if (position < 0 || position >= getCount() || !owner_) return false;
  // A copy: the request may refill the rows before it returns.
  const InstalledRow row = rows_[static_cast<size_t>(position)];
  // The state is tested again at the click, since it may have changed after the button was shown,
  // for instance when the download has already begun.
  if (!row.listed || !Is(row.state, AppState::Updatable)) return false;
  owner_->Install(row.homeCategory, row.category, row.id);
  return true;
}

void InstallHistoryAdapter::getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem->GetChildrenCount() == 0) pItem->InitFromXml(xmlTemplate);
  if (position < 0 || position >= getCount()) return;
  const InstallAttempt& a = rows_[static_cast<size_t>(position)];
  // An attempt without an end time shows when it started.
  SetChildText(pItem, L"my_history_time", AttemptTimeText(a.endedAt > 0 ? a.endedAt : a.startedAt));
  SetChildText(pItem, L"my_history_name", a.name);
  SetChildText(pItem, L"my_history_version", a.version);
  SetChildText(pItem, L"my_history_outcome", OutcomeText(a));
  if (SWindow* outcome = pItem->FindChildByName(L"my_history_outcome")) {
    // Green for success, grey for an attempt that is running or was cancelled, red for the
    // remaining outcomes. It is set on every fill so that a panel used again does not keep the
    // colour of another attempt.
    const wchar_t* colour = a.outcome == InstallOutcome::Succeeded ? L"#1ccf02"
                            : a.outcome == InstallOutcome::Running || a.outcome == InstallOutcome::Cancelled
                                ? L"#999999"
                                : L"#ff5555";
    outcome->SetAttribute(L"colorText", colour, FALSE);
  }
  if (SWindow* button = pItem->FindChildByName(L"my_history_item_btn"))
    button->SubscribeEvent(SOUI::EVT_CMD, SOUI::Subscriber(&InstallHistoryAdapter::OnOpen, this));
}

bool InstallHistoryAdapter::OnOpen(EventArgs* e) {
  const int position = PositionOf(e);
  if (position < 0 || position >= getCount()) return false;
  // Copied, so the path stays valid even if the callback replaces the rows. Without a log file or
  // a callback the click counts as not handled.
  const std::string log = rows_[static_cast<size_t>(position)].logFile;
  if (log.empty() || !openLog_) return false;
  openLog_(log);
  return true;
}

}  // namespace tessaly
