#include "views/SoftUpgradeAdapter.h"

namespace tessaly {

SoftUpgradeAdapter::SoftUpgradeAdapter(IAppRowOwner* owner) : owner_(owner) { selected_[0] = true; }
SoftUpgradeAdapter::~SoftUpgradeAdapter() = default;

int SoftUpgradeAdapter::Selected() const {
  for (size_t i = 0; i < selected_.size(); ++i)
    if (selected_[i]) return static_cast<int>(i);
  return -1;
}
int SoftUpgradeAdapter::getCount() { return 17; }
void SoftUpgradeAdapter::getView(int, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem->GetChildrenCount() == 0) pItem->InitFromXml(xmlTemplate);
}

}  // namespace tessaly
