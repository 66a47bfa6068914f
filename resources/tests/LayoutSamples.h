#pragma once
// Sample rows for the list views, so that renders show the row templates filled the way the
// program fills them.

#include "toolkit/soui/Soui.h"

#include <functional>

namespace tessaly::resources_test {

class SampleAdapter : public SOUI::SAdapterBase {
 public:
  using Fill = std::function<void(int position, SOUI::SWindow* panel)>;
  SampleAdapter(int rows, Fill fill) : rows_(rows), fill_(std::move(fill)) {}
  int getCount() override { return rows_; }
  void getView(int position, SOUI::SWindow* panel, pugi::xml_node xmlTemplate) override;

 private:
  int rows_;
  Fill fill_;
};

// Row `position` of a category page: sample texts, the icon, and each state page in turn.
void FillSampleRow(SOUI::SApplication& app, int position, SOUI::SWindow* panel);
// Entry `position` of the category column, entry 0 checked.
void FillSampleCategory(int position, SOUI::SWindow* panel);
// The detail page's one item.
void FillSampleDetail(SOUI::SApplication& app, SOUI::SWindow* panel);

}  // namespace tessaly::resources_test
