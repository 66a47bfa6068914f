#include "shell/PopWndSet.h"

#include <filesystem>
#include <system_error>

#include "shell/ControlNames.h"
#include "toolkit/soui/SAccessible.h"
#include "shell/RememberedSettings.h"
#include "toolkit/soui/SControls.h"

namespace tessaly {

bool IsUsableFolder(const std::wstring& path) {
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined counts as unusable instead of
  // raising an exception.
  return !path.empty() && std::filesystem::is_directory(std::filesystem::path(path), ec);
}

CPopWndSet::CPopWndSet(const ShellServices& services)
    : SOUI::SHostDialog(L"LAYOUT:XML_POPWND_SET"), services_(services) {}

BOOL CPopWndSet::OnInitDialog(HWND, LPARAM) {
  // The title bar keeps the program's name; readers hear what the dialog is.
  SOUI::SetAccessibleName(GetRoot(), kSettingsTitle);
  CSettings& settings = *services_.engine.settings;
  ShowText(L"popwnd_set_edit_1", settings.InstallFolder());
  ShowText(L"popwnd_set_edit_2", settings.DownloadFolder());
  pendingDelete_ = settings.DeletePackage();
  const wchar_t* radio = pendingDelete_ ? L"radio_popwnd_set_delete" : L"radio_popwnd_set_save";
  if (SOUI::SWindow* button = FindChildByName(radio)) button->SetCheck(TRUE);
  return TRUE;
}

void CPopWndSet::OnClose() { EndDialog(IDOK); }

void CPopWndSet::OnOk() {
  services_.engine.settings->SetDeletePackage(pendingDelete_);
  // Changed or not, what 确定 confirmed is what the next start begins with.
  (void)SaveSettings(services_.settingsStore, *services_.engine.settings);
  EndDialog(IDOK);
}

void CPopWndSet::ShowText(const wchar_t* edit, const std::wstring& text) {
  if (SOUI::SWindow* window = FindChildByName(edit)) window->SetWindowText(text.c_str());
}

// Writes *folder only on success; with no picker set it returns false.
bool CPopWndSet::Pick(std::wstring* folder) {
  if (!services_.pickFolder) return false;
  std::wstring picked;
  if (!services_.pickFolder(m_hWnd, &picked)) return false;
  // The picker hands back existing folders; anything else is refused without a word.
  if (!IsUsableFolder(picked)) return false;
  *folder = picked;
  return true;
}

void CPopWndSet::ChooseInstallFolder() {
  std::wstring folder;
  if (!Pick(&folder)) return;
  ShowText(L"popwnd_set_edit_1", folder);
  services_.engine.settings->SetInstallFolder(folder);
}

void CPopWndSet::ChooseDownloadFolder() {
  std::wstring folder;
  if (!Pick(&folder)) return;
  // "/data/" thus gives "/data/Download", and the root "/" becomes empty and gives "/Download".
  if (!folder.empty() && folder.back() == L'/') folder.pop_back();
  const std::wstring download = folder + L"/Download";
  // A folder that cannot be made is not taken: downloads would fail there one by one.
  std::error_code ec;
  // The return value is also false when the folder already exists, so the check below decides
  // instead.
  std::filesystem::create_directories(std::filesystem::path(download), ec);
  if (!IsUsableFolder(download)) return;
  services_.engine.settings->SetDownloadFolder(download);
  downloadFolderChosen_ = true;
  chosenDownloadFolder_ = download;
  ShowText(L"popwnd_set_edit_2", download);
}

void CPopWndSet::OpenFeedback() {
  if (!services_.pulse.openFeedback) return;
  ToolIdentity identity = ShellToolIdentity();
  // The identity is a local, so the pointer is valid only during this call.
  services_.pulse.openFeedback(&identity);
}

}  // namespace tessaly
