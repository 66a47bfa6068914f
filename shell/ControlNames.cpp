#include "shell/ControlNames.h"

#include "toolkit/soui/SAccessible.h"

namespace tessaly {

std::map<std::wstring, std::wstring> ControlNames() {
  std::map<std::wstring, std::wstring> names = {
      // the caption
      {L"btn_close", L"关闭"},
      {L"btn_min", L"最小化"},
      {L"btn_more", L"设置"},
      {L"btn_back", L"返回"},
      {L"btn_navi_search_1", L"搜索"},
      {L"edit_input_1", L"搜索"},
      {L"lv_dropdown_1", L"搜索建议"},
      // the column and the pages
      {L"lv_test_fix", L"软件分类"},
      {L"lv_app_install_table_des", L"软件详情"},
      {L"app_install_item_btn_find_back", L"返回"},
      {L"commercial_table_btn_left", L"上一张"},
      {L"ommercial_table_btn_right", L"下一张"},
      // a row
      {L"item_checkbox", L"选择"},
      {L"app_icon_button", L"软件详情"},
      {L"pro_download", L"下载进度"},
      {L"app_install_item_btn_pause", L"暂停"},
      {L"app_install_item_btn_run", L"继续"},
      {L"app_install_item_btn_retry", L"重试"},
      {L"app_install_item_btn_close_3", L"取消"},
      {L"app_install_item_btn_close_4", L"取消"},
      {L"app_install_item_btn_close_5", L"取消"},
      {L"ani_install_busy", L"请稍候"},
      {L"ani_installing_busy", L"正在安装"},
      {L"app_install_item_btn_close_6", L"取消"},
      {L"app_install_item_btn_update", L"更新"},
      // the installed software page
      {L"btn_my_software", L"我的软件"},
      {L"app_install_btn_update_all", L"全部更新"},
      {L"lv_my_software", L"我的软件"},
      {L"my_software_btn_update", L"更新"},
      {L"lv_my_history", L"安装记录"},
      // the dialogs
      {L"btn_popwnd_set_close", L"关闭"},
      {L"popwnd_set_edit_1", L"统一安装目录"},
      {L"popwnd_set_edit_2", L"下载包下载目录"},
      {L"btn_popwnd_investigate_close", L"关闭"},
  };
  // One list and one one-click button on each page.
  for (int page = 0; page <= 21; ++page) {
    names[L"lv_app_install_table_" + std::to_wstring(page)] = L"软件列表";
    names[L"app_install_btn_auto_" + std::to_wstring(page)] = L"一键安装";
  }
  return names;
}

void InstallControlNames() { SOUI::SetAccessibleNames(ControlNames()); }

std::vector<std::wstring> MainWindowFocusOrder() {
  return {L"edit_search", L"lv_test_fix", L"app_install_allcheck", L"lv_*", L"*", L"app_install_btn_auto_*",
          L"btn_back", L"btn_more", L"btn_min", L"btn_close"};
}

}  // namespace tessaly
