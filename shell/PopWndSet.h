// The settings dialog: install folder, download folder, what happens to a package after its
// installation, and the feedback link.
#pragma once

#include <string>

#include "shell/ShellServices.h"
#include "toolkit/soui/SHostWnd.h"

namespace tessaly {

class CPopWndSet : public SOUI::SHostDialog {
 public:
  explicit CPopWndSet(const ShellServices& services);
  // Whether the user chose a download folder while the dialog was open.
  bool DownloadFolderChosen() const { return downloadFolderChosen_; }
  // The download folder last taken; empty when none was.
  const std::wstring& ChosenDownloadFolder() const { return chosenDownloadFolder_; }

  BEGIN_MSG_MAP_EX(CPopWndSet)
  MSG_WM_INITDIALOG(OnInitDialog)
  MSG_WM_CLOSE(OnClose)
  CHAIN_MSG_MAP(SOUI::SHostDialog)
  END_MSG_MAP()

 protected:
  EVENT_MAP_BEGIN()
  EVENT_NAME_COMMAND(L"btn_popwnd_set_close", OnClose)
  EVENT_NAME_COMMAND(L"btn_popwnd_set_cancle", OnClose)
  EVENT_NAME_COMMAND(L"btn_popwnd_set_ok", OnOk)
  EVENT_NAME_COMMAND(L"btn_popwnd_set_change1", ChooseInstallFolder)
  EVENT_NAME_COMMAND(L"btn_popwnd_set_change2", ChooseDownloadFolder)
  EVENT_NAME_COMMAND(L"link_feed_back", OpenFeedback)
  EVENT_NAME_COMMAND(L"radio_popwnd_set_delete", ChooseDelete)
  EVENT_NAME_COMMAND(L"radio_popwnd_set_save", ChooseKeep)
  EVENT_MAP_END()

 private:
  BOOL OnInitDialog(HWND focus, LPARAM param);
  void OnClose();
  void OnOk();
  void ChooseInstallFolder();
  void ChooseDownloadFolder();
  void OpenFeedback();
  void ChooseDelete() { pendingDelete_ = true; }
  void ChooseKeep() { pendingDelete_ = false; }
  // The picked folder when it is an existing folder; false otherwise.
  bool Pick(std::wstring* folder);
  void ShowText(const wchar_t* edit, const std::wstring& text);

  const ShellServices& services_;
  bool pendingDelete_ = true;
  bool downloadFolderChosen_ = false;
  std::wstring chosenDownloadFolder_;
};

// Whether a picked path names a folder the settings may take.
bool IsUsableFolder(const std::wstring& path);

}  // namespace tessaly
