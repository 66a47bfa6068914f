// Skin pictures cost nothing until drawn: decoded on first use, one per resource, and the
// resource table read in place.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <string>

#include "toolkit/tests/TestEnv.h"

using namespace SOUI;

namespace {

// A folder of resources whose pictures no other test draws: P_A (two states), P_B, P_C.
class LazySkinPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("soui_lazy_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "UIDEF");
    std::filesystem::create_directories(dir_ / "IMG.MAIN");
    Save("P_A", 20, 10, QColor(200, 0, 0), QColor(0, 0, 0));
    Save("P_B", 8, 8, QColor(0, 200, 0));
    Save("P_C", 8, 8, QColor(0, 0, 200));
    std::ofstream(dir_ / "UIDEF" / "xml_lazy.xml")
        << "<uidef><skin>"
           "<imglist name=\"lazy.a\" src=\"IMG.MAIN:P_A\" states=\"2\"/>"
           "<imgframe name=\"lazy.a.frame\" src=\"IMG.MAIN:P_A\" margin=\"2\"/>"
           "<imglist name=\"lazy.b\" src=\"IMG.MAIN:P_B\"/>"
           "<imglist name=\"lazy.c\" src=\"IMG.MAIN:P_C\"/>"
           "</skin></uidef>";
    IObjRef* p = nullptr;
    ASSERT_TRUE(CreateResProvider(RES_FILE, &p));
    files_ = static_cast<IResProvider*>(p);
    ASSERT_TRUE(files_->Init(reinterpret_cast<WPARAM>(&dir_), 0));
    before_ = app().GetSkinPictureStats();
    ASSERT_TRUE(app().AddResProvider(files_, L"uidef:xml_lazy"));
  }
  void TearDown() override {
    app().RemoveResProvider(files_);
    files_->Release();
    std::filesystem::remove_all(dir_);
  }
  static SApplication& app() { return SApplication::getSingleton(); }
  // `corner`, when given, is the last pixel's colour: a picture of one colour keeps no pixels.
  void Save(const std::string& name, int w, int h, QColor c, QColor corner = {}) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    if (corner.isValid()) img.setPixelColor(w - 1, h - 1, corner);
    ASSERT_TRUE(img.save(QString::fromStdString((dir_ / "IMG.MAIN" / (name + ".png")).string())));
  }
  size_t Decoded() const { return app().GetSkinPictureStats().decoded - before_.decoded; }
  static IBitmap* Picture(const char* skin) { return static_cast<SSkinImgList*>(app().GetSkin(skin))->GetImage(); }

  std::filesystem::path dir_;
  IResProvider* files_ = nullptr;
  SkinPictureStats before_;
};

TEST_F(LazySkinPictures, AreDecodedWhenFirstDrawnAndSharedBySkinsOfOneResource) {
  const SkinPictureStats loaded = app().GetSkinPictureStats();
  EXPECT_EQ(loaded.pictures, before_.pictures + 3) << "two skins of P_A share one picture";
  EXPECT_EQ(Decoded(), 0u);
  // Measuring reads the header only.
  EXPECT_EQ(app().GetSkin("lazy.a")->GetSkinSize(), QSize(10, 10));
  EXPECT_EQ(Decoded(), 0u);

  QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  IRenderTarget* rt = nullptr;
  ASSERT_TRUE(app().GetRenderFactory()->CreateRenderTarget(&canvas, &rt));
  app().GetSkin("lazy.a")->Draw(rt, QRect(0, 0, 10, 10), 0);
  EXPECT_EQ(Decoded(), 1u);
  EXPECT_EQ(app().GetSkinPictureStats().bytes - before_.bytes, size_t{20 * 10 * 4});
  app().GetSkin("lazy.a.frame")->Draw(rt, QRect(10, 10, 20, 20), 0);
  EXPECT_EQ(Decoded(), 1u);
  rt->Release();
  EXPECT_EQ(Picture("lazy.a"), Picture("lazy.a.frame"));
  EXPECT_EQ(soui_test::Rgb(canvas, 5, 5), "#c80000");
  EXPECT_EQ(soui_test::Rgb(canvas, 20, 20), "#c80000");
  EXPECT_EQ(app().GetSkinPictureStats().waiting, loaded.waiting - 1) << "P_B and P_C still wait";
}

TEST_F(LazySkinPictures, AWholeRepaintDecodesWhatItShowsOnly) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(
      "<SOUI width=\"60\" height=\"40\"><root colorBkgnd=\"#ffffff\">"
      "<tabctrl name=\"pages\" tabHeight=\"0\">"
      "<page><img name=\"b\" pos=\"0,0,@8,@8\" skin=\"lazy.b\"/></page>"
      "<page><img name=\"c\" pos=\"0,0,@8,@8\" skin=\"lazy.c\"/></page>"
      "</tabctrl></root></SOUI>"));
  SHostWnd host;
  host.SetLayoutNode(doc.child("SOUI"));
  ASSERT_NE(host.Create(), nullptr);
  QImage frame(60, 40, QImage::Format_ARGB32_Premultiplied);
  host.RenderTo(&frame);
  EXPECT_EQ(Decoded(), 1u);
  EXPECT_EQ(soui_test::Rgb(frame, 4, 4), "#00c800");
  host.FindChildByName2<STabCtrl>(L"pages")->SetCurSel(1);
  host.EnsureLayout();
  host.RenderTo(&frame);
  EXPECT_EQ(Decoded(), 2u);
  EXPECT_EQ(soui_test::Rgb(frame, 4, 4), "#0000c8");
  host.DestroyWindow();
}

TEST(ResourceTableBytes, AreReadInPlaceNotCopied) {
  IObjRef* p = nullptr;
  ASSERT_TRUE(CreateResProvider(RES_PE, &p));
  auto* pe = static_cast<IResProvider*>(p);
  ASSERT_TRUE(pe->Init(reinterpret_cast<WPARAM>(GetProgramInstance()), 0));
  QByteArray a, b;
  ASSERT_TRUE(pe->GetRawBuffer("IMG.MAIN", "ID_PNG_BTN4", &a));
  ASSERT_TRUE(pe->GetRawBuffer("IMG.MAIN", "ID_PNG_BTN4", &b));
  EXPECT_EQ(a.constData(), b.constData()) << "each read made a copy";
  EXPECT_TRUE(a.startsWith("\x89PNG"));
  pe->Release();
}

}  // namespace
