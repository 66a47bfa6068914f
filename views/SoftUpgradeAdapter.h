// The category column: 17 image check boxes, exactly one checked.
#pragma once

#include <array>
#include <string>

#include "toolkit/soui/SListView.h"
#include "views/RowOwner.h"

namespace tessaly {

class SoftUpgradeAdapter : public SOUI::SAdapterBase {
 public:
  explicit SoftUpgradeAdapter(IAppRowOwner* owner);
  ~SoftUpgradeAdapter() override;

  int Selected() const;

  int getCount() override;
  void getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) override;

  // The column skin of category `index`: the numbers skip 12 from index 11 on.
  static std::wstring SkinOf(int index);

 private:
  bool OnSelect(SOUI::EventArgs* e);

  std::array<bool, 17> selected_{};
  IAppRowOwner* owner_;
};

}  // namespace tessaly
