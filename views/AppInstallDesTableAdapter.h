// The detail page's one tall item: texts, the state page and the two-pane screenshot carousel.
#pragma once

#include <vector>

#include "catalog/AppCatalog.h"
#include "toolkit/soui/SListView.h"
#include "views/RowOwner.h"
#include "views/RowStatePage.h"

namespace tessaly {

class AppInstallDesTableAdapter : public SOUI::SAdapterBase {
 public:
  explicit AppInstallDesTableAdapter(IAppRowOwner* owner);
  ~AppInstallDesTableAdapter() override;

  void AddRow(const AppInstallItem& item);
  void ClearRows();
  // As the row adapter's: false (nothing changed) for a position outside the rows or a row of
  // another application; the changed item is filled again when shown.
  bool UpdateRow(int position, const AppInstallItem& item);
  const std::vector<AppInstallItem>& Rows() const { return rows_; }

  // The carousel: screenshots (1 to 3) in the left and right panes. The positions belong to
  // the adapter and stay when another application is opened.
  void Next();
  void Previous();
  int LeftIndex() const { return left_; }
  int RightIndex() const { return right_; }

  int getCount() override;
  void getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) override;

 private:
  const AppInstallItem* RowAt(int position) const;
  bool OnNext(SOUI::EventArgs* e);
  bool OnPrevious(SOUI::EventArgs* e);
  void ShowPane(SOUI::SWindow* panel, const AppInstallItem& r, const wchar_t* tab, const wchar_t* image, int index);

  std::vector<AppInstallItem> rows_;
  IAppRowOwner* owner_;
  int left_ = 1;
  int right_ = 2;
  RowRequests requests_;
};

}  // namespace tessaly
