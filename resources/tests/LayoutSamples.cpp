#include "resources/tests/LayoutSamples.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly::resources_test {
namespace {

void SetText(SOUI::SWindow* panel, const wchar_t* name, const std::wstring& text) {
  if (SOUI::SWindow* w = panel->FindChildByName(name)) w->SetWindowText(text.c_str());
}

// The bitmap is released whether or not the image control was found, and only after SetImage has
// received it.
void SetIcon(SOUI::SApplication& app, SOUI::SWindow* panel, const wchar_t* name) {
  auto* img = panel->FindChildByName2<SOUI::SImageWnd>(name);
  SOUI::IBitmap* logo = app.LoadImageRes("ICON", "LOGO");
  if (img && logo) img->SetImage(logo, 0);
  if (logo) logo->Release();
}

}  // namespace

// A panel that already has children is reused and only filled again, so a fill function must set
// its controls for every position or old values stay visible. An empty fill function leaves the
// panel as the template made it.
void SampleAdapter::getView(int position, SOUI::SWindow* panel, pugi::xml_node xmlTemplate) {
  if (panel->GetChildrenCount() == 0) panel->InitFromXml(xmlTemplate);
  if (fill_) fill_(position, panel);
}

void FillSampleRow(SOUI::SApplication& app, int position, SOUI::SWindow* panel) {
  static const wchar_t* kNames[] = {L"示例播放器", L"示例浏览器", L"示例输入法", L"示例压缩",
                                    L"示例办公",   L"示例翻译",   L"示例邮件",   L"示例看图"};
  static const wchar_t* kSizes[] = {L"4.8Mb", L"61.2Mb", L"1.5Kb", L"12.0Mb", L"230.7Mb", L"8.3Mb", L"17.5Mb", L"3.1Mb"};
  const int state = position % 8;
  SetText(panel, L"app_install_name_top", kNames[state]);
  SetText(panel, L"app_install_name_bottom", L"一句话介绍这个软件能做什么");
  SetText(panel, L"app_install_size", kSizes[state]);
  SetIcon(app, panel, L"app_install_icon");
  if (auto* box = panel->FindChildByName2<SOUI::SCheckBox>(L"item_checkbox")) box->SetCheck(position % 3 == 0);
  if (SOUI::SWindow* hover = panel->FindChildByName(L"App_Selected_Hover")) {
    hover->SetAttribute("skin", position == 1 ? "_skin.item.hover.bk" : "_skin.checkbox.focusskin.null");
  }
  if (auto* tab = panel->FindChildByName2<SOUI::STabCtrl>(L"tab_app_install_item")) tab->SetCurSel(state);
  int progress = 0;
  switch (state) {
    case 2: SetText(panel, L"app_install_item_text_info", L"正在安装"); break;
    case 3: SetText(panel, L"app_install_item_download_pro_pause", L"37%"); progress = 37; break;
    case 4: SetText(panel, L"app_install_item_download_pro_run", L"45%"); progress = 45; break;
    case 5:
      // Every other failed row is a failed install; the longest reason of each.
      SetText(panel, L"app_install_item_text_info_download_error", position % 16 < 8 ? L"下载失败" : L"安装失败");
      SetText(panel, L"app_install_item_text_reason", position % 16 < 8 ? L"无法写入下载文件夹" : L"已超时");
      break;
    case 6: SetText(panel, L"app_install_item_text_info_installing", L"正在安装"); break;
    default: break;
  }
  if (auto* bar = panel->FindChildByName2<SOUI::SProgress>(L"pro_download")) bar->SetValue(progress);
}

void FillSampleCategory(int position, SOUI::SWindow* panel) {
  auto* box = panel->FindChildByName2<SOUI::SCheckBox>(L"item_op_checkbox");
  if (!box) return;
  // Events are muted around SetCheck so that presetting the box does not run handlers meant for a
  // user's click.
  box->GetEventSet()->setMutedState(true);
  box->SetCheck(position == 0);
  box->GetEventSet()->setMutedState(false);
  // Position 10 gives skin 11, position 11 gives 13 and position 16 gives 18.
  const int skin = position <= 10 ? position + 1 : position + 2;  // 12 is never used
  box->SetAttribute("skin", "_skin.op.checkbox.tb_" + std::to_string(skin));
}

void FillSampleDetail(SOUI::SApplication& app, SOUI::SWindow* panel) {
  SetText(panel, L"app_table_des_name", L"示例播放器");
  SetText(panel, L"app_table_des_time", L"发布时间: 2024-05-01");
  SetText(panel, L"app_table_des_size", L"大小: 4.8Mb");
  SetText(panel, L"app_table_des_version", L"版本:3.2.1");
  SetText(panel, L"app_table_des_installed_version", L"已安装版本:3.1.0，可更新");
  SetText(panel, L"app_table_des_name_full", L"这里是软件的详细介绍：支持常见的音视频格式，界面简洁，启动迅速，占用资源少。");
  SetText(panel, L"app_table_des_name_info", L"一句话介绍这个软件能做什么");
  SetIcon(app, panel, L"app_table_des_icon");
  if (SOUI::SWindow* dot = panel->FindChildByName(L"commercial_image_table_dot_3")) {
    dot->SetAttribute("skin", "_skin.item.dot.gray");
  }
}

void FillSampleInstalled(int position, SOUI::SWindow* panel) {
  static const wchar_t* kNames[] = {L"示例播放器", L"示例浏览器", L"已下架的示例工具"};
  static const wchar_t* kVersions[] = {L"版本:3.2.1", L"版本:1.9，可更新至 1.10", L"版本:0.8"};
  const int i = position % 3;
  SetText(panel, L"my_software_name", kNames[i]);
  SetText(panel, L"my_software_version", kVersions[i]);
  SetText(panel, L"my_software_text_state", L"已安装");
  if (auto* tab = panel->FindChildByName2<SOUI::STabCtrl>(L"tab_my_software_item")) tab->SetCurSel(i == 1 ? 1 : 0);
}

void FillSampleHistory(int position, SOUI::SWindow* panel) {
  static const wchar_t* kOutcomes[] = {L"安装成功", L"安装失败 退出码 3", L"已取消", L"安装失败 无法启动"};
  SetText(panel, L"my_history_time", L"2027-01-04 12:0" + std::to_wstring(position % 10));
  SetText(panel, L"my_history_name", position % 2 ? L"示例浏览器" : L"示例播放器");
  SetText(panel, L"my_history_version", L"1.10.2");
  SetText(panel, L"my_history_outcome", kOutcomes[position % 4]);
}

void BindSamples(SOUI::SHostWnd& host, const wchar_t* list, int rows, SampleAdapter::Fill fill) {
  auto* view = host.FindChildByName2<SOUI::SListView>(list);
  ASSERT_NE(view, nullptr);
  auto* adapter = new SampleAdapter(rows, std::move(fill));
  view->SetAdapter(adapter);
  // Drops the reference held since new, leaving the adapter to the view; this has to come after
  // SetAdapter.
  adapter->Release();
}

void OpenSearchDropDown(SOUI::SApplication& app, SampleDropDownOwner& owner, SOUI::SDropDownWnd*& dropDown) {
  // Cleared first and set only in the last line, so each failed assertion in between leaves the
  // caller with null.
  dropDown = nullptr;
  pugi::xml_document doc;
  ASSERT_TRUE(app.LoadXmlByRef(doc, "LAYOUT:XML_SYS_OP"));
  const pugi::xml_node popup = doc.select_node("//searchDropdownList_1/popupStyle_1").node();
  ASSERT_FALSE(popup.empty());
  auto* made = new SOUI::SDropDownWnd(&owner);  // deletes itself once ended
  ASSERT_NE(made->CreateDropDown(nullptr), nullptr);
  ASSERT_TRUE(made->InitFromXml(popup));
  dropDown = made;
}

}  // namespace tessaly::resources_test
