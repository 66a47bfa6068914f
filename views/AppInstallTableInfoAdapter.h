// The application rows of one list page (lists 0 to 17): icon, name, description, size, the
// batch-install box and the state page on the right.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/AppCatalog.h"
#include "toolkit/soui/SListView.h"
#include "views/RowOwner.h"
#include "views/RowStatePage.h"

namespace tessaly {

class AppInstallTableInfoAdapter : public SOUI::SAdapterBase {
 public:
  // `owner` may be null (requests then do nothing); `store` gets the row's tick.
  AppInstallTableInfoAdapter(IAppRowOwner* owner, CAppCatalog* store);
  ~AppInstallTableInfoAdapter() override;

  void AddRow(const AppInstallItem& item);
  void ClearRows();
  void CheckAll(bool checked);
  // Copies the record's state fields into the row at `position`; false (nothing changed) when
  // the position is outside the rows or that row shows another application. Every row of the
  // list that shows the same application gets them too, and each changed row that is shown is
  // filled again (the caller's own notification afterwards is harmless but not needed).
  bool UpdateRow(int position, const AppInstallItem& item);
  const std::vector<AppInstallItem>& Rows() const { return rows_; }

  int getCount() override;
  void getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) override;

 private:
  const AppInstallItem* RowAt(int position) const;
  bool OnCheck(SOUI::EventArgs* e);
  bool OnHover(SOUI::EventArgs* e);

  std::vector<AppInstallItem> rows_;
  // The positions of each application's rows (a search can list one twice), kept with rows_ so
  // an update finds its rows without scanning the list.
  std::unordered_map<std::string, std::vector<int>> positionsById_;
  IAppRowOwner* owner_;
  CAppCatalog* store_;
  RowRequests requests_;
};

// Copies the fields the engine changes (tick, pause, progress, state, percent text, size, the
// failure's reason and the version installed).
void CopyStateFields(AppInstallItem& row, const AppInstallItem& record);

}  // namespace tessaly
