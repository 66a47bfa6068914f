// The installed software page: the applications installed here (those the catalog still lists
// with their state and an update where one is offered, and those it no longer lists with what
// was recorded), and the install history, newest first, each row opening its log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/AppCatalog.h"
#include "runtime/InstallHistory.h"
#include "toolkit/soui/SListView.h"
#include "views/RowOwner.h"

namespace tessaly {

// One installed application as the page shows it.
struct InstalledRow {
  std::string id;
  std::wstring name;
  std::wstring installedVersion;  // as recorded; empty when only this run installed it
  std::wstring catalogVersion;    // empty when the catalog no longer lists it
  std::wstring progressText;
  std::int32_t state = static_cast<std::int32_t>(AppState::Installed);
  // The store copy its requests name; -1 when the catalog no longer lists it.
  std::int32_t homeCategory = -1;
  std::int32_t category = -1;
  bool listed = false;
};

// The installed applications: every application of lists 0 to 16 that is installed or
// updatable now or whose last recorded attempt succeeded, once each, in catalog order; then the
// recorded ones the catalog no longer lists, in their recorded order.
std::vector<InstalledRow> InstalledRows(const CAppCatalog& store, const std::vector<InstalledApp>& recorded);

// The texts of a row: its version line and, when no update is offered, its state.
std::wstring InstalledVersionText(const InstalledRow& row);
std::wstring InstalledStateText(const InstalledRow& row);
// The outcome of one attempt in a few words, and its time as local "YYYY-MM-DD HH:MM".
std::wstring OutcomeText(const InstallAttempt& attempt);
std::wstring AttemptTimeText(std::int64_t millisecondsSinceEpoch);

class MySoftwareAdapter : public SOUI::SAdapterBase {
 public:
  explicit MySoftwareAdapter(IAppRowOwner* owner) : owner_(owner) {}

  void SetRows(std::vector<InstalledRow> rows);
  const std::vector<InstalledRow>& Rows() const { return rows_; }
  // The engine changed a record: its row, when it has one, shows the new state.
  void UpdateRow(const AppInstallItem& record);

  int getCount() override { return static_cast<int>(rows_.size()); }
  void getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) override;

 private:
  bool OnUpdate(SOUI::EventArgs* e);

  std::vector<InstalledRow> rows_;
  std::unordered_map<std::string, size_t> positionById_;
  IAppRowOwner* owner_;
};

class InstallHistoryAdapter : public SOUI::SAdapterBase {
 public:
  // `openLog` gets the log file of a clicked row that has one; may be empty.
  using OpenLog = std::function<void(const std::string& logFile)>;
  explicit InstallHistoryAdapter(OpenLog openLog) : openLog_(std::move(openLog)) {}

  void SetRows(std::vector<InstallAttempt> rows) { rows_ = std::move(rows); }
  const std::vector<InstallAttempt>& Rows() const { return rows_; }

  int getCount() override { return static_cast<int>(rows_.size()); }
  void getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) override;

 private:
  bool OnOpen(SOUI::EventArgs* e);

  std::vector<InstallAttempt> rows_;
  OpenLog openLog_;
};

}  // namespace tessaly
