// The application rows of one list page (lists 0 to 17): icon, name, description, size, the
// batch-install box and the state page on the right.
#pragma once

#include <vector>

#include "catalog/AppCatalog.h"
#include "toolkit/soui/SListView.h"
#include "views/RowOwner.h"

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
  // the position is outside the rows or that row shows another application.
  bool UpdateRow(int position, const AppInstallItem& item);
  const std::vector<AppInstallItem>& Rows() const { return rows_; }

  int getCount() override;
  void getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) override;

 private:
  std::vector<AppInstallItem> rows_;
  IAppRowOwner* owner_;
  CAppCatalog* store_;
};

}  // namespace tessaly
