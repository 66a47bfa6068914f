/*
 * Connects the real adapters to the main window's lists and moves application records through
 * their states for the tests. BindAll has to run first, because it loads the store and sets the
 * adapter pointers the other helpers use. After that a record lives twice, in the store and in an
 * adapter's rows, so OpenDetail and Refresh write both. The remaining helpers read back what the
 * controls show.
 */
#include "views/tests/AdaptersFixture.h"

#include <cstdio>
#include <vector>

#include "toolkit/soui/SSkin.h"

namespace tessaly::views_test {

using namespace SOUI;

std::wstring AdaptersFixture::ListName(int page) {
  if (page == kDetailList) return L"lv_app_install_table_des";
  // Page 10 maps to suffix 10, page 11 to 12 and page 17 to 18.
  return L"lv_app_install_table_" + std::to_wstring(page <= 10 ? page : page + 1);
}

SListView* AdaptersFixture::List(int page) { return MainHost().FindChildByName2<SListView>(ListName(page).c_str()); }

void AdaptersFixture::BindAll(IAppRowOwner* owner) {
  LoadApps(DefaultApps());
  for (int page = 0; page <= kSearchList; ++page) {
    SListView* lv = List(page);
    ASSERT_NE(lv, nullptr) << page;
    auto* adapter = new AppInstallTableInfoAdapter(owner, &Store());
    lv->SetAdapter(adapter);
    // Drops the creator's reference, so the list's own keeps the adapter alive; rows_ holds a
    // plain pointer that is valid only while the adapter stays bound.
    adapter->Release();
    rows_[static_cast<size_t>(page)] = adapter;
  }
  detail_ = new AppInstallDesTableAdapter(owner);
  ASSERT_NE(List(kDetailList), nullptr);
  List(kDetailList)->SetAdapter(detail_);
  detail_->Release();
  column_ = new SoftUpgradeAdapter(owner);
  auto* column = MainHost().FindChildByName2<SListView>(L"lv_test_fix");
  ASSERT_NE(column, nullptr);
  column->SetAdapter(column_);
  column_->Release();
  for (int list = 0; list < kCategoryCount; ++list) {
    std::vector<AppInstallItem> items;
    ASSERT_TRUE(Store().CopyList(list, items));
    // Rows go in store order, which lets Refresh use a store position as a row index. The search
    // list stays empty for the tests to fill.
    for (const auto& item : items) rows_[static_cast<size_t>(list)]->AddRow(item);
    rows_[static_cast<size_t>(list)]->notifyDataSetChanged();
  }
  MainHost().EnsureLayout();
}

void AdaptersFixture::ShowPage(int page) {
  auto* tab = MainHost().FindChildByName2<STabCtrl>(L"tab_main_op");
  ASSERT_NE(tab, nullptr);
  tab->SetCurSel(page);
  MainHost().EnsureLayout();
}

SItemPanel* AdaptersFixture::Panel(int page, int row) {
  // The page is shown first because rows changed on a hidden page are filled only once it shows.
  ShowPage(page);
  SListView* lv = List(page);
  return lv ? lv->GetPanel(row) : nullptr;
}

AppInstallItem AdaptersFixture::Record(int list, const std::string& id) {
  std::int32_t position = -1;
  AppInstallItem item;
  EXPECT_TRUE(Store().FindApp(list, id, position, item)) << list << " " << id;
  return item;
}

void AdaptersFixture::OpenDetail(int list, const std::string& id) {
  AppInstallItem copy = Record(list, id);
  // The home is taken before category is overwritten: a1 opened from list 0 carries home 0 and
  // category 20.
  copy.homeCategory = copy.category;
  copy.category = kDetailList;
  detail_->ClearRows();
  // Clearing both the store's detail list and the adapter puts the new record at position 0 in
  // each.
  Store().ClearDetail();
  detail_->AddRow(copy);
  Store().AddDetailItem(copy);
  detail_->notifyDataSetChanged();
  ShowPage(kDetailList);
}

void AdaptersFixture::Refresh(int list, const std::string& id, AppState state, bool paused, int progress,
                              const std::wstring& progressText, const std::wstring& reason) {
  std::int32_t position = -1;
  AppInstallItem item;
  // Starting from the stored record keeps the fields not set here, such as the check mark.
  ASSERT_TRUE(Store().FindApp(list, id, position, item));
  item.state = static_cast<std::int32_t>(state);
  item.paused = paused;
  item.progress = progress;
  item.progressText = progressText;
  item.reasonText = reason;
  // The store is written before the row, and a failed write returns before the row changes.
  ASSERT_TRUE(Store().UpdateApp(list, id, item));
  if (list == kDetailList) EXPECT_TRUE(detail_->UpdateRow(position, item));
  else EXPECT_TRUE(rows_[static_cast<size_t>(list)]->UpdateRow(position, item));
}

IBitmap* AdaptersFixture::Picture(SWindow* image) {
  auto* img = dynamic_cast<SImageWnd*>(image);
  // A control that is not an image window also gives null.
  return img ? img->GetImage() : nullptr;
}

std::string AdaptersFixture::Rgb(const QColor& c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.red(), c.green(), c.blue());
  return buf;
}

std::string AdaptersFixture::PictureRgb(SWindow* image) {
  IBitmap* bmp = Picture(image);
  if (!bmp) return "";
  // Integer halves pick the centre, so a picture 48 pixels wide is sampled at x 24.
  return Rgb(bmp->Pixels().pixelColor(bmp->Width() / 2, bmp->Height() / 2));
}

std::string AdaptersFixture::SkinName(SWindow* w) { return w && w->GetSkin() ? w->GetSkin()->GetName() : ""; }

}  // namespace tessaly::views_test
