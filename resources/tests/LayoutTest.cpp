// Every layout of the program, loaded through the toolkit from the compiled resource table.
#include "resources/tests/LayoutSamples.h"
#include "resources/tests/ResourceFixture.h"

#include <pugixml.hpp>

#include <QIcon>
#include <QWidget>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessaly::resources_test {
namespace {

using SOUI::CRect;

// Reads the string as UTF-8; the toolkit's lookups by name take wide strings.
std::wstring Wide(const std::string& s) { return QString::fromStdString(s).toStdWString(); }

// The host layouts and their sizes.
const std::map<std::wstring, SOUI::CSize> kHostSizes = {
    {L"LAYOUT:XML_MAINWND", {830, 560}},
    {L"LAYOUT:XML_POPWND_SET", {558, 440}},
    {L"LAYOUT:XML_POPWND_INVESTIGATE", {390, 260}},
    {L"LAYOUT:XML_MSGBOX", {309, 181}},
};

// The layouts the program names: the four hosts, the caption bar and the 22 pages.
std::set<std::string> ExpectedLayouts() {
  std::set<std::string> names = {"XML_MAINWND", "XML_SYS_OP", "XML_POPWND_SET", "XML_POPWND_INVESTIGATE", "XML_MSGBOX"};
  for (int n = 1; n <= 23; ++n) {
    if (n != 12) names.insert("XML_APPINSTALL_OP_TB_" + std::to_string(n));
  }
  return names;
}

// The list view and the one-click button of each page of tab_main_op, by page index.
struct PageNames {
  // Null where a page has no such control to check. The other pointers refer to literals or to the
  // static strings inside MainPages, so they stay valid in copies of the returned vector.
  const char* list;
  const char* oneClick;
};
std::vector<PageNames> MainPages() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (int page = 0; page <= 17; ++page) {
      const int n = page <= 10 ? page : page + 1;  // list and button numbers skip 11
      v.push_back("lv_app_install_table_" + std::to_string(n));
      v.push_back("app_install_btn_auto_" + std::to_string(n));
    }
    return v;
  }();
  std::vector<PageNames> pages;
  for (size_t i = 0; i < names.size(); i += 2) pages.push_back({names[i].c_str(), names[i + 1].c_str()});
  pages.push_back({nullptr, nullptr});                           // 18 no result
  pages.push_back({nullptr, nullptr});                           // 19 network error
  pages.push_back({"lv_app_install_table_des", nullptr});        // 20 detail
  pages.push_back({"lv_my_software", nullptr});                  // 21 installed software and history
  return pages;
}

// Controls each host window holds after its includes, by name.
const std::map<std::wstring, std::vector<const wchar_t*>> kHostControls = {
    {L"LAYOUT:XML_MAINWND",
     {L"wnd_main", L"main_bk_lt", L"main_bk_rt", L"main_bk_lb", L"main_bk_rb", L"lv_test_fix", L"tab_main_op",
      L"btn_close", L"btn_min", L"btn_more", L"btn_back", L"edit_search", L"edit_input_1", L"btn_navi_search_1",
      L"app_install_allcheck", L"app_install_item_text_info_find_nullres", L"app_install_item_btn_find_back",
      L"app_install_text_net_error_1", L"app_install_text_net_error_2", L"app_install_text_net_error_3",
      L"lv_app_install_table_des", L"btn_my_software", L"app_install_btn_update_all", L"lv_my_software",
      L"lv_my_history", L"my_software_title_installed", L"my_software_title_history"}},
    {L"LAYOUT:XML_POPWND_SET",
     {L"PopWndDownLoad", L"btn_popwnd_set_close", L"tabletext_popwnd_set_5", L"tabletext_popwnd_set_6",
      L"tabletext_popwnd_set_7", L"tabletext_popwnd_set_8", L"tabletext_popwnd_set_9", L"popwnd_set_edit_1",
      L"popwnd_set_edit_2", L"btn_popwnd_set_change1", L"btn_popwnd_set_change2", L"radio_popwnd_set_delete",
      L"tabletext_popwnd_set_1", L"radio_popwnd_set_save", L"tabletext_popwnd_set_2", L"btn_popwnd_set_ok",
      L"btn_popwnd_set_cancle", L"link_feed_back"}},
    {L"LAYOUT:XML_POPWND_INVESTIGATE",
     {L"PopWndInvestigate", L"btn_popwnd_investigate_close", L"btn_popwnd_investigate_cancle",
      L"btn_popwnd_investigate_ok"}},
    {L"LAYOUT:XML_MSGBOX", {L"msgtext", L"msgtitle", L"btnSwitch", L"button1st", L"button2nd", L"button3rd"}},
};

const std::vector<const wchar_t*> kStatePageControls = {
    L"tab_app_install_item", L"app_install_item_btn_st", L"app_install_item_btn_rest",
    L"app_install_item_text_info", L"ani_install_busy", L"app_install_item_download_pro_pause",
    L"app_install_item_btn_pause", L"app_install_item_btn_close_3", L"app_install_item_download_pro_run",
    L"app_install_item_btn_run", L"app_install_item_btn_close_4", L"app_install_item_text_info_download_error",
    L"app_install_item_btn_retry", L"app_install_item_btn_close_5", L"app_install_item_text_reason",
    L"app_install_item_text_info_installing", L"ani_installing_busy", L"app_install_item_btn_close_6",
    L"app_install_item_btn_update"};

// What a row panel of each category page must contain: the row's own controls first, then the
// shared ones of the state tab.
std::vector<const wchar_t*> RowControls() {
  std::vector<const wchar_t*> v = {L"col1", L"App_item_bk", L"App_Selected_Hover", L"item_checkbox", L"pro_download",
                                   L"app_icon_button", L"app_install_icon", L"button_app_install_name_top",
                                   L"app_install_name_top", L"button_app_install_name_bottom",
                                   L"app_install_name_bottom", L"app_install_size"};
  v.insert(v.end(), kStatePageControls.begin(), kStatePageControls.end());
  return v;
}

std::vector<std::wstring> DetailControls() {
  std::vector<std::wstring> v = {L"col1", L"app_table_des_icon", L"app_table_des_name", L"app_table_des_time",
                                 L"app_table_des_size", L"app_table_des_version",
                                 L"app_table_des_installed_version", L"tab_commercial_left",
                                 L"tab_commercial_right", L"commercial_table_btn_left", L"ommercial_table_btn_right",
                                 L"commercial_image_table_dot_1", L"commercial_image_table_dot_2",
                                 L"commercial_image_table_dot_3", L"app_table_des_name_2", L"app_table_des_name_3",
                                 L"app_table_des_name_full", L"app_table_des_name_info"};
  for (const wchar_t* n : kStatePageControls) v.emplace_back(n);
  for (const std::wstring side : {L"left", L"right"}) {
    for (int k = 1; k <= 3; ++k) {
      const std::wstring kk = std::to_wstring(k);
      v.push_back(L"commercial_backimage_table_" + kk);
      v.push_back(L"commercial_image_table_" + side + L"_" + kk);
      v.push_back(L"commercial_image_table_" + side + L"_frame_" + kk);
    }
  }
  return v;
}

// Helpers shared by the layout tests. Windows are created and laid out but not shown, which is
// enough to look up controls and read their rectangles.
class Layouts : public ToolkitFixture {
 protected:
  std::unique_ptr<SOUI::SHostWnd> Open(const std::wstring& layout) {
    auto host = std::make_unique<SOUI::SHostWnd>(layout.c_str());
    // A fatal assertion is not possible in a function that returns a value, so a failed Create is
    // recorded and the caller goes on with the window. The layout pass that follows gives the
    // controls their rectangles before a test reads them.
    EXPECT_NE(host->Create(), nullptr) << QString::fromStdWString(layout).toStdString();
    host->EnsureLayout();
    return host;
  }

  // Fills `list` with `rows` item panels built from its template, then lays the host out.
  static SOUI::SItemPanel* FirstPanel(SOUI::SHostWnd& host, SOUI::SListView* list, int rows) {
    // No fill function is passed, so the panels show exactly what the template creates and nothing
    // a sample would add.
    auto* adapter = new SampleAdapter(rows, nullptr);
    list->SetAdapter(adapter);
    adapter->Release();
    host.EnsureLayout();
    // Asked for only after the layout pass, which works through the new adapter. The list keeps
    // the panel, so callers must not delete it, and they check it for null.
    return list->GetPanel(0);
  }
};

// Comparing sets reports a layout that is missing from the table as well as one that nobody
// expects. Each name is then loaded, so an entry that is listed but cannot be read as XML fails
// too.
TEST_F(Layouts, TheTableHoldsExactlyTheProgramsLayouts) {
  const std::vector<std::string> names = LayoutNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), ExpectedLayouts());
  for (const std::string& name : names) {
    pugi::xml_document doc;
    EXPECT_TRUE(App().LoadXmlByRef(doc, "LAYOUT:" + name)) << name;
  }
}

// Every skin, style and included layout that an attribute names exists; the toolkit reports
// none of the names of any window it builds as unknown.
TEST_F(Layouts, EveryNameALayoutUsesExists) {
  // Written in lower case because attribute names are lowered before the lookup; a layout may
  // spell the same attribute focusSkin.
  static const std::set<std::string> kSkinAttributes = {"skin", "focusskin", "bkgndskin", "posskin", "sbskin"};
  for (const std::string& name : LayoutNames()) {
    pugi::xml_document doc;
    ASSERT_TRUE(App().LoadXmlByRef(doc, "LAYOUT:" + name));
    // The XPath selects every element with at least one attribute, at any depth.
    for (const pugi::xpath_node& hit : doc.select_nodes("//*[@*]")) {
      for (const pugi::xml_attribute attr : hit.node().attributes()) {
        std::string key = attr.name();
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, and plain char may be signed.
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only the attribute's name was lowered; its value keeps its case, since it is used as the
        // key for the lookups below.
        const std::string value = attr.as_string();
        if (kSkinAttributes.count(key)) {
          EXPECT_NE(App().GetSkin(value), nullptr) << name << ": skin " << value;
        }
        if (key == "class") {
          EXPECT_FALSE(App().GetStyle(value).empty()) << name << ": class " << value;
        }
        // Each src in a layout is taken as a reference to another layout. It is loaded into a
        // document of its own, so the one being walked stays untouched.
        if (key == "src") {
          pugi::xml_document included;
          EXPECT_TRUE(App().LoadXmlByRef(included, value)) << name << ": " << value;
        }
      }
    }
  }
  // The scan above sees only the attributes it knows, so each host is also built for real. The
  // returned window is destroyed at the end of the statement, but what the toolkit reported while
  // building it is still there for the check below.
  for (const auto& entry : kHostSizes) Open(entry.first);
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

// Only width and height are compared, taken from the root window's rectangle, so the position of
// the host does not matter.
TEST_F(Layouts, HostWindowsHaveTheirSizes) {
  for (const auto& [layout, size] : kHostSizes) {
    auto host = Open(layout);
    const CRect r = host->GetRoot()->GetWindowRect();
    EXPECT_EQ(r.Width(), size.cx) << QString::fromStdWString(layout).toStdString();
    EXPECT_EQ(r.Height(), size.cy) << QString::fromStdWString(layout).toStdString();
  }
}

// The sizes are looked for one by one instead of comparing the whole list, so an icon that offers
// further sizes still passes.
TEST_F(Layouts, MainWindowCarriesBothIconSizes) {
  auto host = Open(L"LAYOUT:XML_MAINWND");
  ASSERT_NE(host->Widget(), nullptr);
  const QList<QSize> sizes = host->Widget()->windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
}

// No tab page is selected before the lookups, so they also show that controls on hidden pages can
// be found from the host: app_install_text_net_error_2 sits on page 19 while page 0 is current.
TEST_F(Layouts, HostControlsAreFoundByName) {
  for (const auto& [layout, names] : kHostControls) {
    auto host = Open(layout);
    for (const wchar_t* name : names) {
      EXPECT_NE(host->FindChildByName(name), nullptr)
          << QString::fromStdWString(layout).toStdString() << ": " << QString::fromWCharArray(name).toStdString();
    }
  }
}

// Page i of tab_main_op holds the list view and the one-click button of page i, in the order
// the program selects them.
TEST_F(Layouts, MainPagesAreInProgramOrder) {
  auto host = Open(L"LAYOUT:XML_MAINWND");
  auto* tab = host->FindChildByName2<SOUI::STabCtrl>(L"tab_main_op");
  ASSERT_NE(tab, nullptr);
  const std::vector<PageNames> pages = MainPages();
  // Fatal, because the loop below uses the same index for the expected pages and for the tab's.
  ASSERT_EQ(tab->GetItemCount(), pages.size());
  EXPECT_EQ(tab->GetCurSel(), 0);
  for (size_t i = 0; i < pages.size(); ++i) {
    SOUI::STabPage* page = tab->GetItem(static_cast<int>(i));
    ASSERT_NE(page, nullptr);
    if (pages[i].list) {
      // The search starts at the page and not at the host, so a list that exists on the wrong page
      // fails. Page 11, for example, must itself contain lv_app_install_table_12.
      EXPECT_NE(page->FindChildByName2<SOUI::SListView>(Wide(pages[i].list).c_str()), nullptr) << i;
    }
    if (pages[i].oneClick) {
      EXPECT_NE(page->FindChildByName(Wide(pages[i].oneClick).c_str()), nullptr) << i;
    }
  }
  // Pages 18 and 19 have no list or button in MainPages, so each is recognised by a control of its
  // own; page 0 is also checked for its select-all box.
  EXPECT_NE(tab->GetItem(0)->FindChildByName(L"app_install_allcheck"), nullptr);
  EXPECT_NE(tab->GetItem(18)->FindChildByName(L"app_install_item_btn_find_back"), nullptr);
  EXPECT_NE(tab->GetItem(19)->FindChildByName(L"app_install_text_net_error_2"), nullptr);
}

TEST_F(Layouts, RowTemplatesHoldTheirControls) {
  auto host = Open(L"LAYOUT:XML_MAINWND");
  auto* tab = host->FindChildByName2<SOUI::STabCtrl>(L"tab_main_op");
  ASSERT_NE(tab, nullptr);
  const std::vector<PageNames> pages = MainPages();
  for (int i = 0; i <= 17; ++i) {
    tab->SetCurSel(i);
    auto* list = host->FindChildByName2<SOUI::SListView>(Wide(pages[i].list).c_str());
    ASSERT_NE(list, nullptr) << i;
    EXPECT_EQ(list->GetItemHeightValue(), 80) << i;
    SOUI::SItemPanel* panel = FirstPanel(*host, list, 3);
    ASSERT_NE(panel, nullptr) << i;
    for (const wchar_t* name : RowControls()) {
      EXPECT_NE(panel->FindChildByName(name), nullptr) << "page " << i << ": " << QString::fromWCharArray(name).toStdString();
    }
    auto* state = panel->FindChildByName2<SOUI::STabCtrl>(L"tab_app_install_item");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->GetItemCount(), 8u);
  }

  tab->SetCurSel(20);
  auto* detail = host->FindChildByName2<SOUI::SListView>(L"lv_app_install_table_des");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->GetItemHeightValue(), 600);
  SOUI::SItemPanel* panel = FirstPanel(*host, detail, 1);
  ASSERT_NE(panel, nullptr);
  for (const std::wstring& name : DetailControls()) {
    EXPECT_NE(panel->FindChildByName(name.c_str()), nullptr) << QString::fromStdWString(name).toStdString();
  }
  for (const wchar_t* carousel : {L"tab_commercial_left", L"tab_commercial_right"}) {
    EXPECT_EQ(panel->FindChildByName2<SOUI::STabCtrl>(carousel)->GetItemCount(), 3u);
  }

  auto* column = host->FindChildByName2<SOUI::SListView>(L"lv_test_fix");
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->GetItemHeightValue(), 40);
  panel = FirstPanel(*host, column, 17);
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(panel->FindChildByName(L"col1"), nullptr);
  EXPECT_NE(panel->FindChildByName2<SOUI::SCheckBox>(L"item_op_checkbox"), nullptr);
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

// The search box's drop-down template builds a drop-down window with its list and row text.
TEST_F(Layouts, SearchDropDownTemplateBuilds) {
  // Declared before the drop-down is built, because the window is given a pointer to its owner,
  // which must still exist when the window is destroyed below.
  SampleDropDownOwner owner;
  SOUI::SDropDownWnd* dropDown = nullptr;
  // A fatal assertion inside the helper ends only the helper. The wrapper ends this test as well,
  // before the null pointer would be used.
  ASSERT_NO_FATAL_FAILURE(OpenSearchDropDown(App(), owner, dropDown));
  auto* list = dropDown->FindChildByName2<SOUI::SListView>(L"lv_dropdown_1");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetItemHeightValue(), 25);
  // The row is checked in the template's XML, so no adapter is needed. In pugixml a missing node
  // or attribute reads as an empty string, so a renamed item fails the comparison instead of
  // crashing.
  const pugi::xml_node item = list->GetTemplate();
  EXPECT_STREQ(item.find_child_by_attribute("text", "name", "device_name_item").attribute("font").as_string(),
               "size:11");
  // The test ends the window's life itself: first the window is destroyed, then the object is
  // deleted, both while the owner is still alive.
  dropDown->DestroyWindow();
  delete dropDown;
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

// Where the frame, the caption bar and the dialogs' controls land (host coordinates, the
// shadow band included).
TEST_F(Layouts, ControlsSitWhereTheLayoutsPutThem) {
  struct Case {
    const wchar_t* layout;
    const wchar_t* name;
    CRect rect;
  };
  const Case cases[] = {
      {L"LAYOUT:XML_MAINWND", L"wnd_main", {5, 3, 825, 553}},
      {L"LAYOUT:XML_MAINWND", L"main_bk_lt", {5, 3, 153, 51}},
      {L"LAYOUT:XML_MAINWND", L"main_bk_lb", {5, 51, 155, 553}},
      {L"LAYOUT:XML_MAINWND", L"main_bk_rb", {153, 51, 825, 553}},
      {L"LAYOUT:XML_MAINWND", L"lv_test_fix", {6, 56, 155, 508}},
      {L"LAYOUT:XML_MAINWND", L"btn_my_software", {11, 513, 143, 549}},
      {L"LAYOUT:XML_MAINWND", L"btn_close", {790, 18, 810, 38}},
      {L"LAYOUT:XML_MAINWND", L"btn_min", {755, 18, 775, 38}},
      {L"LAYOUT:XML_MAINWND", L"btn_more", {720, 18, 740, 38}},
      {L"LAYOUT:XML_MAINWND", L"btn_back", {173, 18, 193, 38}},
      {L"LAYOUT:XML_MAINWND", L"edit_search", {203, 16, 561, 40}},
      {L"LAYOUT:XML_MAINWND", L"edit_input_1", {223, 17, 501, 39}},
      {L"LAYOUT:XML_MAINWND", L"btn_navi_search_1", {535, 21, 551, 37}},
      {L"LAYOUT:XML_MAINWND", L"app_install_allcheck", {174, 53, 224, 103}},
      {L"LAYOUT:XML_MAINWND", L"app_install_btn_auto_0", {693, 61, 793, 89}},
      {L"LAYOUT:XML_MAINWND", L"lv_app_install_table_0", {154, 91, 820, 548}},
      {L"LAYOUT:XML_POPWND_SET", L"PopWndDownLoad", {5, 3, 553, 433}},
      {L"LAYOUT:XML_POPWND_SET", L"btn_popwnd_set_close", {508, 23, 528, 43}},
      {L"LAYOUT:XML_POPWND_SET", L"popwnd_set_edit_1", {195, 138, 405, 164}},
      {L"LAYOUT:XML_POPWND_SET", L"btn_popwnd_set_change2", {425, 193, 493, 221}},
      {L"LAYOUT:XML_POPWND_SET", L"radio_popwnd_set_save", {95, 312, 111, 328}},
      {L"LAYOUT:XML_POPWND_SET", L"btn_popwnd_set_ok", {145, 353, 213, 381}},
      {L"LAYOUT:XML_POPWND_INVESTIGATE", L"btn_popwnd_investigate_close", {340, 23, 360, 43}},
      {L"LAYOUT:XML_POPWND_INVESTIGATE", L"btn_popwnd_investigate_cancle", {85, 190, 165, 222}},
      {L"LAYOUT:XML_POPWND_INVESTIGATE", L"btn_popwnd_investigate_ok", {225, 190, 305, 222}},
      {L"LAYOUT:XML_MSGBOX", L"msgtext", {50, 50, 250, 110}},
      {L"LAYOUT:XML_MSGBOX", L"btnSwitch", {0, 111, 309, 181}},
  };
  std::map<std::wstring, std::unique_ptr<SOUI::SHostWnd>> hosts;
  for (const Case& c : cases) {
    auto& host = hosts[c.layout];
    if (!host) host = Open(c.layout);
    SOUI::SWindow* w = host->FindChildByName(c.name);
    ASSERT_NE(w, nullptr) << QString::fromWCharArray(c.name).toStdString();
    const CRect r = w->GetWindowRect();
    EXPECT_TRUE(r == c.rect) << QString::fromWCharArray(c.name).toStdString() << ": " << r.left << "," << r.top
                             << "," << r.right << "," << r.bottom;
  }
}

// The fixed texts and tips, character for character.
TEST_F(Layouts, TextsAndTipsAreTheProgramsOwn) {
  // A case checks the text, the tip or both. The caption and close buttons are listed with their
  // tips, the labels and text buttons with their texts.
  struct Case {
    const wchar_t* layout;
    const wchar_t* name;
    const wchar_t* text;  // null: not checked
    const wchar_t* tip;   // null: not checked
  };
  const Case cases[] = {
      {L"LAYOUT:XML_MAINWND", L"btn_close", nullptr, L"关闭"},
      {L"LAYOUT:XML_MAINWND", L"btn_min", nullptr, L"最小化"},
      {L"LAYOUT:XML_MAINWND", L"btn_more", nullptr, L"更多"},
      {L"LAYOUT:XML_MAINWND", L"btn_back", nullptr, L"返回"},
      {L"LAYOUT:XML_MAINWND", L"app_install_allcheck", L"全选", nullptr},
      {L"LAYOUT:XML_MAINWND", L"app_install_item_text_info_find_nullres", L"很抱歉没有找到相关软件", nullptr},
      {L"LAYOUT:XML_MAINWND", L"app_install_text_net_error_1", L"网络出问题了，", nullptr},
      {L"LAYOUT:XML_MAINWND", L"app_install_text_net_error_2", L"刷新一下", nullptr},
      {L"LAYOUT:XML_MAINWND", L"app_install_text_net_error_3", L"恢复与地球的通讯吧!", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"btn_popwnd_set_close", nullptr, L"关闭"},
      {L"LAYOUT:XML_POPWND_SET", L"tabletext_popwnd_set_5", L"设置中心", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"tabletext_popwnd_set_6", L"下载设置", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"tabletext_popwnd_set_7", L"安装设置", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"tabletext_popwnd_set_8", L"统一安装目录:", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"tabletext_popwnd_set_9", L"下载包下载目录:", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"btn_popwnd_set_change1", L"更改", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"btn_popwnd_set_change2", L"更改", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"tabletext_popwnd_set_1", L"安装完成后，自动删除下载的安装包", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"tabletext_popwnd_set_2", L"安装完成后，保留下载的安装包", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"btn_popwnd_set_ok", L"确定", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"btn_popwnd_set_cancle", L"取消", nullptr},
      {L"LAYOUT:XML_POPWND_SET", L"link_feed_back", L"问题反馈", nullptr},
      {L"LAYOUT:XML_POPWND_INVESTIGATE", L"btn_popwnd_investigate_close", nullptr, L"关闭"},
      {L"LAYOUT:XML_POPWND_INVESTIGATE", L"btn_popwnd_investigate_cancle", L"要吐槽", nullptr},
      {L"LAYOUT:XML_POPWND_INVESTIGATE", L"btn_popwnd_investigate_ok", L"当然喽", nullptr},
      {L"LAYOUT:XML_MSGBOX", L"msgtitle", L"提示", nullptr},
  };
  // As in the position test, each layout is opened once and kept for its further cases.
  std::map<std::wstring, std::unique_ptr<SOUI::SHostWnd>> hosts;
  for (const Case& c : cases) {
    auto& host = hosts[c.layout];
    if (!host) host = Open(c.layout);
    SOUI::SWindow* w = host->FindChildByName(c.name);
    ASSERT_NE(w, nullptr) << QString::fromWCharArray(c.name).toStdString();
    const std::string label = QString::fromWCharArray(c.name).toStdString();
    if (c.text) {
      // Punctuation and character width count: tabletext_popwnd_set_8 ends in an ASCII colon,
      // while tabletext_popwnd_set_1 has a full-width comma.
      EXPECT_EQ(w->GetWindowText(), c.text) << label;
    }
    if (c.tip) {
      EXPECT_EQ(w->GetToolTipText(), c.tip) << label;
    }
  }
  // The note under the install folder has no name of its own.
  pugi::xml_document doc;
  // Without a name it cannot be looked up in a window, so the layout's XML is searched for a text
  // element with exactly this text. select_node gives an empty node when nothing matches.
  ASSERT_TRUE(App().LoadXmlByRef(doc, "LAYOUT:XML_POPWND_SET"));
  EXPECT_FALSE(doc.select_node("//text[@text='*仅对部分软件有效']").node().empty());
}

// The message starts below the caption: with the text area 20 pixels from the top, the first
// line of every message ran through the caption "提示".
TEST_F(Layouts, MessageTextClearsTheCaption) {
  auto host = Open(L"LAYOUT:XML_MSGBOX");
  SOUI::SWindow* title = host->FindChildByName(L"msgtitle");
  SOUI::SWindow* text = host->FindChildByName(L"msgtext");
  ASSERT_NE(title, nullptr);
  ASSERT_NE(text, nullptr);
  // Touching is allowed: the message may start on the very row where the caption's rectangle ends.
  EXPECT_LE(title->GetWindowRect().bottom, text->GetWindowRect().top);
  // Only the top edges are compared here, which keeps the message from starting below the button
  // area. That it also ends above it, at 110 against 111, follows from the rectangles in
  // ControlsSitWhereTheLayoutsPutThem.
  EXPECT_LE(text->GetWindowRect().top, host->FindChildByName(L"btnSwitch")->GetWindowRect().top);
}

}  // namespace
}  // namespace tessaly::resources_test
