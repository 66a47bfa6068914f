// What a row and the detail item share: the state page on the right with its buttons'
// requests, texts by control name, and pictures loaded from the catalog's local files.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "catalog/AppInstallItem.h"
#include "toolkit/soui/SControls.h"
#include "toolkit/soui/SListView.h"
#include "views/RowOwner.h"

namespace tessaly {

// The state-page buttons and the detail links of one adapter. Each handler sends its request
// for the row of the item panel that holds the clicked control; a panel whose position is not
// one of the adapter's rows (a panel waiting for reuse) sends nothing.
class RowRequests {
 public:
  // The adapter's row at a position, or null outside its rows.
  using RowAt = std::function<const AppInstallItem*(int position)>;
  RowRequests(IAppRowOwner* owner, RowAt rowAt) : owner_(owner), rowAt_(std::move(rowAt)) {}

  bool OnInstall(SOUI::EventArgs* e);
  bool OnRetry(SOUI::EventArgs* e);
  bool OnPause(SOUI::EventArgs* e);
  bool OnContinue(SOUI::EventArgs* e);
  bool OnCancel(SOUI::EventArgs* e);
  bool OnDetails(SOUI::EventArgs* e);

  // The row of the panel holding the sender of `e`, or null.
  const AppInstallItem* RowOf(SOUI::EventArgs* e) const;

 private:
  using Request = bool (IAppRowOwner::*)(int, int, const std::string&);
  bool Send(SOUI::EventArgs* e, Request request);

  IAppRowOwner* owner_;
  RowAt rowAt_;
};

// Selects the page of "tab_app_install_item" for the row's state, sets its text and wires its
// buttons to `requests`. `bar` (null on the detail page) shows the percent while downloading
// and 0 in every other state, so a reused panel never keeps another application's bar.
void ShowStatePage(SOUI::SWindow* panel, const AppInstallItem& row, SOUI::SProgress* bar, RowRequests& requests);

// Shows the picture in `file`; when it does not load, clears the image so the placeholder
// shows instead of what the panel showed for another application.
void ShowImageFile(SOUI::SImageWnd* image, const std::wstring& file);

void SetChildText(SOUI::SWindow* panel, const wchar_t* name, const std::wstring& text);
void Subscribe(SOUI::SWindow* panel, const wchar_t* name, bool (RowRequests::*handler)(SOUI::EventArgs*),
               RowRequests& requests);

}  // namespace tessaly
