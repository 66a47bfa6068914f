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
    // The odd last pixel makes P_A keep all its pixels, 20 * 10 * 4 = 800 bytes, which a test
    // counts. P_B and P_C stay at one colour.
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
    // The provider is given the address of the path object itself, here a member that lives as
    // long as the fixture.
    ASSERT_TRUE(files_->Init(reinterpret_cast<WPARAM>(&dir_), 0));
    // Read just before the skins are added, so that differences from it count their pictures and
    // nothing loaded earlier.
    before_ = app().GetSkinPictureStats();
    ASSERT_TRUE(app().AddResProvider(files_, L"uidef:xml_lazy"));
  }
  void TearDown() override {
    app().RemoveResProvider(files_);
    files_->Release();
    // The folder goes last: pictures are read on first use, so the files must exist for as long as
    // the skins can be drawn.
    std::filesystem::remove_all(dir_);
  }
  static SApplication& app() { return SApplication::getSingleton(); }
  // `corner`, when given, is the last pixel's colour: a picture of one colour keeps no pixels.
  void Save(const std::string& name, int w, int h, QColor c, QColor corner = {}) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    // A default-made QColor is invalid, which is how a call without `corner` leaves the picture at
    // one colour.
    if (corner.isValid()) img.setPixelColor(w - 1, h - 1, corner);
    ASSERT_TRUE(img.save(QString::fromStdString((dir_ / "IMG.MAIN" / (name + ".png")).string())));
  }
  size_t Decoded() const { return app().GetSkinPictureStats().decoded - before_.decoded; }
  // The cast is unchecked and is used for imglist and imgframe skins alike, so it may only be
  // given names of skins derived from SSkinImgList.
  static IBitmap* Picture(const char* skin) { return static_cast<SSkinImgList*>(app().GetSkin(skin))->GetImage(); }

  std::filesystem::path dir_;
  IResProvider* files_ = nullptr;
  SkinPictureStats before_;
};

// Follows the counters through loading, measuring and two draws. The first draw decodes P_A; the
// second goes through another skin of the same resource and has to find it decoded.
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
  // Only state 0 was drawn, yet all 800 bytes are kept: a picture this small is not split into its
  // states.
  EXPECT_EQ(app().GetSkinPictureStats().bytes - before_.bytes, size_t{20 * 10 * 4});
  app().GetSkin("lazy.a.frame")->Draw(rt, QRect(10, 10, 20, 20), 0);
  EXPECT_EQ(Decoded(), 1u);
  rt->Release();
  EXPECT_EQ(Picture("lazy.a"), Picture("lazy.a.frame"));
  EXPECT_EQ(soui_test::Rgb(canvas, 5, 5), "#c80000");
  EXPECT_EQ(soui_test::Rgb(canvas, 20, 20), "#c80000");
  // Of the three pictures waiting after loading, only P_A has been drawn.
  EXPECT_EQ(app().GetSkinPictureStats().waiting, loaded.waiting - 1) << "P_B and P_C still wait";
}

// Each page shows one picture and only the selected page is drawn, so the second picture must stay
// undecoded until its page is chosen.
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
  // No events are processed between the selection and the next frame, so the layout is brought up
  // to date by hand.
  host.EnsureLayout();
  host.RenderTo(&frame);
  EXPECT_EQ(Decoded(), 2u);
  EXPECT_EQ(soui_test::Rgb(frame, 4, 4), "#0000c8");
  host.DestroyWindow();
}

// A strip of eight states side by side, each its own colour with a diagonal mark, large enough
// to be kept by the states drawn.
class StateStrip : public ::testing::Test {
 protected:
  static constexpr int kW = 40, kH = 60, kStates = 8;
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("soui_strip_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "UIDEF");
    std::filesystem::create_directories(dir_ / "IMG.MAIN");
    strip_ = QImage(kW * kStates, kH, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < kStates; ++i) {
      // The mark sits at column y % 40 of each state, so row 45 has it at column 5. The fill
      // changes with the state as well, up to 210,45,100 with alpha 185 for state 7, so a slice
      // taken from the wrong place shows up in the comparison.
      for (int y = 0; y < kH; ++y)
        for (int x = i * kW; x < (i + 1) * kW; ++x)
          strip_.setPixelColor(x, y, (x - i * kW) == y % kW ? QColor(0, 0, 0) : QColor(30 * i, 255 - 30 * i, 100, 255 - 10 * i));
    }
    ASSERT_TRUE(strip_.save(QString::fromStdString((dir_ / "IMG.MAIN" / "P_STRIP.png").string())));
    std::ofstream(dir_ / "UIDEF" / "xml_strip.xml")
        << "<uidef><skin>"
           "<imglist name=\"strip.states\" src=\"IMG.MAIN:P_STRIP\" states=\"8\"/>"
           "<imglist name=\"strip.whole\" src=\"IMG.MAIN:P_STRIP\"/>"
           "</skin></uidef>";
    // 320 * 60 * 4 = 76800 bytes. Below kPartsFrom the states would not be kept one by one, and
    // the tests would check nothing of it.
    ASSERT_GE(strip_.sizeInBytes(), SkinPicture::kPartsFrom);
    IObjRef* p = nullptr;
    ASSERT_TRUE(CreateResProvider(RES_FILE, &p));
    files_ = static_cast<IResProvider*>(p);
    ASSERT_TRUE(files_->Init(reinterpret_cast<WPARAM>(&dir_), 0));
    before_ = app().GetSkinPictureStats();
    ASSERT_TRUE(app().AddResProvider(files_, L"uidef:xml_strip"));
  }
  void TearDown() override {
    app().RemoveResProvider(files_);
    files_->Release();
    std::filesystem::remove_all(dir_);
  }
  static SApplication& app() { return SApplication::getSingleton(); }
  // Relative to the reading in SetUp, because the byte count covers the skin pictures of the whole
  // application.
  size_t Kept() const { return app().GetSkinPictureStats().bytes - before_.bytes; }
  // State `state` drawn as it is and stretched, by the skin or from the whole picture.
  QImage Drawn(int state, IBitmap* whole = nullptr) const {
    QImage canvas(130, 100, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    IRenderTarget* rt = nullptr;
    EXPECT_TRUE(app().GetRenderFactory()->CreateRenderTarget(&canvas, &rt));
    auto* skin = static_cast<SSkinImgList*>(app().GetSkin("strip.states"));
    // Once at the state's own 40 x 60 and once stretched to 70 x 90, set apart so that they don't
    // overlap.
    for (const QRect dst : {QRect(0, 0, kW, kH), QRect(50, 5, 70, 90)}) {
      // With `whole`, the same slice comes from an ordinary bitmap, which gives a reference that
      // doesn't depend on what the skin has kept.
      if (whole) rt->DrawBitmap(dst, whole, skin->SliceRect(state), 255);
      else skin->Draw(rt, dst, state, 255);
    }
    rt->Release();
    return canvas;
  }

  std::filesystem::path dir_;
  QImage strip_;
  IResProvider* files_ = nullptr;
  SkinPictureStats before_;
};

TEST_F(StateStrip, KeepsTheStatesDrawnAndDrawsEachAsTheWholePictureWould) {
  IBitmap* whole = nullptr;
  ASSERT_TRUE(app().GetRenderFactory()->CreateBitmap(strip_, &whole));
  // 40 * 60 * 4 = 9600 bytes, so after state 2 the expected total is 28800.
  const size_t state = size_t{kW} * kH * 4;
  for (int i = 0; i < kStates; ++i) {
    EXPECT_EQ(Drawn(i), Drawn(i, whole)) << "state " << i;
    EXPECT_EQ(Kept(), (i + 1) * state) << "the states drawn so far, not the whole";
  }
  EXPECT_EQ(Drawn(2), Drawn(2, whole)) << "a state drawn again";
  EXPECT_EQ(Kept(), kStates * state);
  // The counter goes up once for the picture, not once for each state kept from it.
  EXPECT_EQ(app().GetSkinPictureStats().decoded - before_.decoded, 1u);

  // A skin that draws the whole picture: the whole is kept and serves the states too.
  QImage canvas(kW * kStates, kH, QImage::Format_ARGB32_Premultiplied);
  IRenderTarget* rt = nullptr;
  ASSERT_TRUE(app().GetRenderFactory()->CreateRenderTarget(&canvas, &rt));
  app().GetSkin("strip.whole")->Draw(rt, canvas.rect(), 0, 255);
  rt->Release();
  // The eight states came to 76800 bytes as well, so the whole must have replaced them; kept
  // beside them it would make 153600.
  EXPECT_EQ(Kept(), static_cast<size_t>(strip_.sizeInBytes()));
  EXPECT_EQ(Drawn(5), Drawn(5, whole));
  EXPECT_EQ(Kept(), static_cast<size_t>(strip_.sizeInBytes()));
  whole->Release();
}

// Two reads of one resource have to return the same address, that of the table in the program's
// memory. Bytes obtained this way are valid only while the module holding the table stays loaded.
TEST(ResourceTableBytes, AreReadInPlaceNotCopied) {
  IObjRef* p = nullptr;
  ASSERT_TRUE(CreateResProvider(RES_PE, &p));
  auto* pe = static_cast<IResProvider*>(p);
  ASSERT_TRUE(pe->Init(reinterpret_cast<WPARAM>(GetProgramInstance()), 0));
  QByteArray a, b;
  ASSERT_TRUE(pe->GetRawBuffer("IMG.MAIN", "ID_PNG_BTN4", &a));
  ASSERT_TRUE(pe->GetRawBuffer("IMG.MAIN", "ID_PNG_BTN4", &b));
  // constData never detaches, so taking the addresses can't itself cause the copy being tested
  // for.
  EXPECT_EQ(a.constData(), b.constData()) << "each read made a copy";
  EXPECT_TRUE(a.startsWith("\x89PNG"));
  pe->Release();
}

}  // namespace
