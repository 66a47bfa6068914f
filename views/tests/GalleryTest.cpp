// Renders of the search results page with rows in several states and of the detail page, for
// looking at; written to TESSALY_VIEWS_PREVIEW_DIR.
#include <gtest/gtest.h>

#include <cstdlib>

#include "views/tests/AdaptersFixture.h"

namespace tessaly::views_test {

using namespace SOUI;

class GalleryTest : public AdaptersFixture {
 protected:
  void Save(const QImage& image, const char* name) {
    ASSERT_FALSE(image.isNull());
    const char* dir = std::getenv("TESSALY_VIEWS_PREVIEW_DIR");
    if (!dir) return;
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(image.save(QString::fromStdString((std::filesystem::path(dir) / name).string()), "PNG"));
  }
};

TEST_F(GalleryTest, RowsInSeveralStatesAndTheDetailPage) {
  BindAll();
  struct Shown {
    int list;
    const char* id;
    AppState state;
    bool paused;
    int progress;
  };
  const Shown shown[] = {{6, "a1", AppState::Downloading, false, 37}, {6, "a2", AppState::Downloading, true, 45},
                         {0, "a3", AppState::Installing, false, 0},   {11, "a4", AppState::DownloadFailed, false, 0},
                         {16, "a5", AppState::Installed, false, 0}};
  for (const Shown& s : shown) {
    AppInstallItem item = Record(s.list, s.id);
    item.homeCategory = item.category;
    item.category = kSearchList;
    item.state = static_cast<std::int32_t>(s.state);
    item.paused = s.paused;
    item.progress = s.progress;
    item.progressText = std::to_wstring(s.progress) + L"%";
    rows_[kSearchList]->AddRow(item);
  }
  rows_[kSearchList]->notifyDataSetChanged();
  ShowPage(kSearchList);
  const QImage rows = MainHost().Grab();
  Save(rows, "rows.png");
  // Row 0's icon is a1's colour; row 4 (a5, no icon on disk) shows the placeholder.
  SWindow* icon = List(kSearchList)->GetPanel(0)->FindChildByName(L"app_install_icon");
  const CRect r = icon->GetWindowRect();
  const CPoint o = icon->GetContainer()->GetContainerOrigin();
  EXPECT_EQ(Rgb(rows.pixelColor(o.x + (r.left + r.right) / 2, o.y + (r.top + r.bottom) / 2)),
            Rgb(PictureColour(DefaultApps()[0], 0)));

  OpenDetail(6, "a1");
  detail_->Next();
  Save(MainHost().Grab(), "detail.png");
}

}  // namespace tessaly::views_test
