// The detail page's one tall item: texts, the state page and the two-pane screenshot carousel.
#pragma once

#include <vector>

#include "catalog/AppCatalog.h"
#include "toolkit/soui/SListView.h"
#include "views/RowOwner.h"

namespace tessaly {

class AppInstallDesTableAdapter : public SOUI::SAdapterBase {
 public:
  explicit AppInstallDesTableAdapter(IAppRowOwner* owner);
  ~AppInstallDesTableAdapter() override;

  void AddRow(const AppInstallItem& item);
  void ClearRows();
  bool UpdateRow(int position, const AppInstallItem& item);
  const std::vector<AppInstallItem>& Rows() const { return rows_; }

  // The carousel: screenshots (1 to 3) in the left and right panes.
  void Next();
  void Previous();
  int LeftIndex() const { return left_; }
  int RightIndex() const { return right_; }

  int getCount() override;
  void getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) override;

 private:
  std::vector<AppInstallItem> rows_;
  IAppRowOwner* owner_;
  int left_ = 1;
  int right_ = 2;
};

}  // namespace tessaly
