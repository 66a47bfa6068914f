#include "views/RowSpeech.h"

namespace tessaly {

std::wstring RowStateWords(const AppInstallItem& row) {
  const std::wstring percent = std::to_wstring(row.progress) + L"%";
  std::wstring words;
  switch (static_cast<AppState>(row.state)) {
    case AppState::Idle: words = L"未安装"; break;
    case AppState::Cancelled: words = L"已取消"; break;
    case AppState::WaitDownload: words = L"等待下载"; break;
    case AppState::Downloading: words = (row.paused ? L"已暂停 " : L"下载中 ") + percent; break;
    case AppState::Downloaded:
    case AppState::WaitInstall: words = L"等待安装"; break;
    case AppState::Installing: words = L"正在安装"; break;
    case AppState::Installed: words = L"已安装"; break;
    case AppState::Updatable: words = L"可更新"; break;
    case AppState::DownloadFailed: words = L"下载失败"; break;
    case AppState::InstallFailed: words = L"安装失败"; break;
  }
  if (!row.reasonText.empty() && (row.state == static_cast<std::int32_t>(AppState::DownloadFailed) ||
                                  row.state == static_cast<std::int32_t>(AppState::InstallFailed)))
    words += L" " + row.reasonText;
  return words;
}

std::wstring RowAccessibleName(const AppInstallItem& row) {
  std::wstring name = row->name;
  if (!row->sizeText.empty()) name += L", " + row->sizeText;
  return name + L", " + RowStateWords(row);
}

}  // namespace tessaly
