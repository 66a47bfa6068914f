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
// Row `position` of the installed software page and of its history.
void FillSampleInstalled(int position, SOUI::SWindow* panel);
void FillSampleHistory(int position, SOUI::SWindow* panel);
// The detail page's one item.
void FillSampleDetail(SOUI::SApplication& app, SOUI::SWindow* panel);

// Gives list view `list` of `host` a SampleAdapter of `rows` rows.
void BindSamples(SOUI::SHostWnd& host, const wchar_t* list, int rows, SampleAdapter::Fill fill);

// An owner for a drop-down window built outside a search box.
class SampleDropDownOwner : public SOUI::ISDropDownOwner {
 public:
  SOUI::SWindow* GetDropDownOwner() override { return &box_; }
  void OnCreateDropDown(SOUI::SDropDownWnd*) override {}
  void OnDestroyDropDown(SOUI::SDropDownWnd*) override {}

 private:
  SOUI::SWindow box_;
};

// The search box's suggestion drop-down, built from its template with `owner`, into `dropDown`
// (null when it does not build). The caller destroys and deletes it.
void OpenSearchDropDown(SOUI::SApplication& app, SampleDropDownOwner& owner, SOUI::SDropDownWnd*& dropDown);

}  // namespace tessaly::resources_test
