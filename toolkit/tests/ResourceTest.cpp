// Resource tables, component modules, image decoding and the image-file cache.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <thread>

#include "toolkit/tests/TestEnv.h"

using namespace SOUI;

namespace {

// Checks how resources are found and loaded: tables in modules and folders of files behind one
// provider interface, components loaded by module name, and pictures through the decoder, the file
// cache and skins. NewProvider returns a provider that still needs Init, which takes its source as
// a pointer cast to an integer: a module handle or a folder path in the first argument, an index
// file's path in the second. Cache counters and layout warnings belong to the one application
// object, so tests compare differences, or clear and restore what they touch.
IResProvider* NewProvider(BUILTIN_RESTYPE type) {
  IObjRef* p = nullptr;
  EXPECT_TRUE(CreateResProvider(type, &p));
  return static_cast<IResProvider*>(p);
}

TEST(ResourceTable, ProgramTableAndFolderHoldTheSameResources) {
  IResProvider* pe = NewProvider(RES_PE);
  ASSERT_TRUE(pe->Init(reinterpret_cast<WPARAM>(GetProgramInstance()), 0));
  IResProvider* files = NewProvider(RES_FILE);
  const std::filesystem::path folder = std::filesystem::path(TOOLKIT_TEST_RES);
  // The argument is the address of the path object, not of its text, so `folder` has to be a
  // std::filesystem::path that is alive during the call.
  ASSERT_TRUE(files->Init(reinterpret_cast<WPARAM>(&folder), 0));

  EXPECT_EQ(pe->List().size(), files->List().size());
  // The same lookups run against both kinds of provider, so neither may differ in how it treats
  // case, a missing name or a wrong type.
  for (auto* p : {pe, files}) {
    QByteArray a;
    EXPECT_TRUE(p->HasResource("layout", "xml_all"));  // names match without case
    ASSERT_TRUE(p->GetRawBuffer("IMG.MAIN", "ID_PNG_BTN4", &a));
    // The hex escape ends after 89 because P is not a hex digit, so the literal is the byte 0x89
    // followed by the letters.
    EXPECT_TRUE(a.startsWith("\x89PNG"));
    EXPECT_FALSE(p->GetRawBuffer("IMG.MAIN", "ID_PNG_NOPE", &a));
    EXPECT_FALSE(p->HasResource("LAYOUT", "ID_PNG_BTN4"));  // the type is part of the name
  }
  QByteArray fromTable, fromFile;
  ASSERT_TRUE(pe->GetRawBuffer("UIDEF", "XML_INIT", &fromTable));
  ASSERT_TRUE(files->GetRawBuffer("UIDEF", "XML_INIT", &fromFile));
  EXPECT_EQ(fromTable, fromFile);
  pe->Release();
  files->Release();

  IResProvider* none = NewProvider(RES_PE);
  // A null module handle has to be refused, not read as the program's own table.
  EXPECT_FALSE(none->Init(0, 0));
  none->Release();
  IObjRef* p = nullptr;
  // 7 is none of the known kinds, so the factory has to report failure instead of handing out an
  // object.
  EXPECT_FALSE(CreateResProvider(static_cast<BUILTIN_RESTYPE>(7), &p));
}

// `count` is the exact size of each module's table. A lookup that fell through to the program's
// table would list more entries and would also find XML_ALL, which the last check rules out.
TEST(ResourceTable, SharedLibrariesCarryTablesFromEntriesAndIndexFiles) {
  struct Case {
    const char* module;
    const char* type;
    const char* name;
    size_t count;
  };
  for (const Case& c : {Case{"soui-test-noentry.so", "LAYOUT", "XML_LISTED", 1},
                        Case{"soui-test-restable.so", "IMG.MAIN", "ID_PNG_ONE", 2}}) {
    // RTLD_NOW makes an unresolved symbol fail here and not at first use; RTLD_LOCAL keeps the
    // module's symbols from serving libraries loaded later.
    void* module = dlopen(ModulePath(c.module).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    IResProvider* p = NewProvider(RES_PE);
    ASSERT_TRUE(p->Init(reinterpret_cast<WPARAM>(module), 0)) << c.module;
    EXPECT_EQ(p->List().size(), c.count) << c.module;  // its own table, not the program's
    EXPECT_TRUE(p->HasResource(c.type, c.name)) << c.module;
    EXPECT_FALSE(p->HasResource("LAYOUT", "XML_ALL")) << c.module;
    // The provider goes before its module, because the table it reads lies in memory that dlclose
    // may unmap.
    p->Release();
    dlclose(module);
  }
}

TEST(ResourceTable, IndexFileListsTypeNameAndPath) {
  // The process id in the name keeps test runs at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("soui_index_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Each temporary stream is destroyed at the end of its statement, which closes the file before
  // the provider reads it.
  std::ofstream(dir / "a.xml") << "<include/>";
  // The comment and the blank line have to be skipped, several spaces count as one separator, and
  // a.xml is found beside the index although the entry gives no folder.
  std::ofstream(dir / "index.txt") << "# comment\n\nLAYOUT  XML_A  a.xml\n";
  IResProvider* files = NewProvider(RES_FILE);
  const auto index = dir / "index.txt";
  // With 0 as the first argument, the second names an index file to read instead of a folder to
  // scan.
  ASSERT_TRUE(files->Init(0, reinterpret_cast<LPARAM>(&index)));
  QByteArray bytes;
  EXPECT_TRUE(files->GetRawBuffer("LAYOUT", "XML_A", &bytes));
  EXPECT_EQ(bytes, QByteArray("<include/>"));
  files->Release();
  std::filesystem::remove_all(dir);
}

// Both the provider and the module are gone before the first lookup. Skins, styles and layouts
// must by then have data of their own, since a pointer into the module's table would no longer be
// valid.
TEST(SystemResources, StayUsableAfterTheirModuleIsFreed) {
  SApplication& app = SApplication::getSingleton();
  void* module = dlopen(ModulePath("soui-sys-resource.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  IResProvider* p = NewProvider(RES_PE);
  ASSERT_TRUE(p->Init(reinterpret_cast<WPARAM>(module), 0));
  EXPECT_TRUE(app.LoadSystemNamedResource(p));
  p->Release();
  dlclose(module);  // as the program's start-up does
  EXPECT_NE(app.GetSkin("_sys.btn"), nullptr);
  EXPECT_TRUE(app.GetStyle("cls_edit"));
  pugi::xml_document doc;
  ASSERT_TRUE(app.LoadXmlByRef(doc, "LAYOUT:SYS_MSGBOX"));
  EXPECT_TRUE(doc.child("SOUI").child("root"));
  // The program's own skins come first; the system's fill in what it lacks.
  EXPECT_NE(app.GetSkin("t.btn"), nullptr);
}

// Keeps two failures apart: a module that can't be loaded, and one that loads but has no entry
// function. In both cases `obj` has to stay null.
TEST(ComponentLoader, ReportsMissingModuleAndMissingEntry) {
  SComponentLoader loader;
  IObjRef* obj = nullptr;
  EXPECT_EQ(loader.CreateInstance("render-nothing.so", &obj), SComponentLoader::Result::NoModule);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(loader.CreateInstance("soui-test-noentry.so", &obj), SComponentLoader::Result::NoEntry);
  EXPECT_EQ(obj, nullptr);
  ASSERT_EQ(loader.CreateInstance("render-skia.so", &obj), SComponentLoader::Result::Ok);
  obj->Release();
  // A slot is loaded once; a second request reuses the entry.
  ASSERT_EQ(loader.CreateInstance("render-skia.so", &obj), SComponentLoader::Result::Ok);
  obj->Release();
}

TEST(ImageDecoder, ReadsPngAndJpegAndRefusesGarbage) {
  IImgDecoderFactory* dec = SApplication::getSingleton().GetRenderFactory()->GetImgDecoderFactory();
  ASSERT_NE(dec, nullptr);
  // Width and height differ, so a decoder that swapped them would be noticed.
  QImage src(8, 4, QImage::Format_RGB32);
  src.fill(QColor(10, 200, 30));
  for (const char* format : {"PNG", "JPEG"}) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(src.save(&buf, format));
    IBitmap* bmp = nullptr;
    ASSERT_TRUE(dec->DecodeImage(bytes.constData(), static_cast<size_t>(bytes.size()), &bmp)) << format;
    // Only the size is compared, since JPEG is lossy and need not give back the exact colour.
    EXPECT_EQ(bmp->Width(), 8);
    EXPECT_EQ(bmp->Height(), 4);
    bmp->Release();
  }
  IBitmap* bmp = nullptr;
  const char garbage[] = "not a picture at all";
  // sizeof counts the terminating zero as well, so 21 bytes are passed.
  EXPECT_FALSE(dec->DecodeImage(garbage, sizeof garbage, &bmp));
  EXPECT_FALSE(dec->DecodeImage(nullptr, 0, &bmp));
  // GIF is not one of the decoder's formats even though Qt could read it.
  QByteArray gif;
  QBuffer gbuf(&gif);
  gbuf.open(QIODevice::WriteOnly);
  // Not every Qt installation can write GIF; where the save fails, there is nothing to decode and
  // the check is left out.
  if (src.save(&gbuf, "GIF")) {
    EXPECT_FALSE(dec->DecodeImage(gif.constData(), static_cast<size_t>(gif.size()), &bmp));
  }
}

TEST(ImageCache, SameFileDecodesOnceUntilItChanges) {
  SApplication& app = SApplication::getSingleton();
  const auto path = std::filesystem::temp_directory_path() / ("soui_icon_" + std::to_string(::getpid()) + ".png");
  QImage img(4, 4, QImage::Format_ARGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(QString::fromStdString(path.string())));
  const ImageCacheStats before = app.GetImageCacheStats();
  IBitmap* a = SResLoadFromFile::LoadImage(path.wstring().c_str());
  IBitmap* b = SResLoadFromFile::LoadImage(path.wstring().c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // Two loads of an unchanged file make one miss, for the decoding, and one hit, which returns the
  // same object.
  EXPECT_EQ(app.GetImageCacheStats().misses, before.misses + 1);
  EXPECT_EQ(app.GetImageCacheStats().hits, before.hits + 1);
  // Each load hands out a reference of its own, so both are released even though `a` and `b` are
  // the same bitmap.
  a->Release();
  b->Release();

  // A new picture under the same name (new size and time) is decoded again.
  QImage bigger(6, 6, QImage::Format_ARGB32);
  bigger.fill(Qt::blue);
  ASSERT_TRUE(bigger.save(QString::fromStdString(path.string())));
  // Both saves may fall within one tick of a coarse file clock, so the time is moved on to make
  // the change visible.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
  IBitmap* c = SResLoadFromFile::LoadImage(path.wstring().c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Width(), 6);
  EXPECT_EQ(app.GetImageCacheStats().misses, before.misses + 2);
  c->Release();

  std::filesystem::remove(path);
  // The path was cached a moment ago; once its file is gone, the old picture must not be returned
  // for it.
  EXPECT_EQ(SResLoadFromFile::LoadImage(path.wstring().c_str()), nullptr);
  EXPECT_EQ(SResLoadFromFile::LoadImage(L""), nullptr);
}

TEST(ImageCache, HoldsNoMoreDecodedBytesThanItsLimit) {
  // Downloaded pictures can be large however small their files: the cache keeps a byte budget.
  SApplication& app = SApplication::getSingleton();
  // 3 * 16 * 16 * 4 = 3072 bytes, at four bytes a pixel.
  const size_t limit = 3 * 16 * 16 * 4;  // three 16 x 16 pictures
  // The call returns the limit it replaces, which is put back at the end because other tests share
  // the cache.
  const size_t saved = app.SetImageCacheLimit(limit);
  const auto dir = std::filesystem::temp_directory_path() / ("soui_budget_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto save = [&](const std::string& name, int side) {
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(Qt::green);
    img.setPixelColor(0, 0, Qt::red);  // a picture of one colour would keep no pixels to count
    const auto path = dir / name;
    EXPECT_TRUE(img.save(QString::fromStdString(path.string())));
    return path.wstring();
  };
  // Five pictures of 1024 bytes go into room for three, so from the fourth on something older has
  // to make way.
  for (int i = 0; i < 5; ++i) {
    IBitmap* bmp = SResLoadFromFile::LoadImage(save("p" + std::to_string(i) + ".png", 16).c_str());
    ASSERT_NE(bmp, nullptr);
    bmp->Release();
    EXPECT_LE(app.GetImageCacheStats().bytes, limit) << i;
  }
  // The newest stay; one larger than the whole budget is decoded each time, never kept.
  const ImageCacheStats before = app.GetImageCacheStats();
  // p4 was loaded last, so it must still be there and count as a hit.
  IBitmap* again = SResLoadFromFile::LoadImage((dir / "p4.png").wstring().c_str());
  ASSERT_NE(again, nullptr);
  again->Release();
  EXPECT_EQ(app.GetImageCacheStats().hits, before.hits + 1);
  // 64 * 64 * 4 = 16384 bytes exceed the 3072 allowed, so both loads below have to count as
  // misses.
  const std::wstring big = save("big.png", 64);
  for (int i = 0; i < 2; ++i) {
    IBitmap* bmp = SResLoadFromFile::LoadImage(big.c_str());
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->Width(), 64);
    bmp->Release();
  }
  EXPECT_EQ(app.GetImageCacheStats().misses, before.misses + 2);
  EXPECT_LE(app.GetImageCacheStats().bytes, limit);
  app.SetImageCacheLimit(saved);
  std::filesystem::remove_all(dir);
}

TEST(SkinPictures, EachSkinGetsItsOwnPictureAndAMissingOneIsReported) {
  // The pictures are decoded side by side: each skin must still end up with its own.
  SApplication& app = SApplication::getSingleton();
  const auto dir = std::filesystem::temp_directory_path() / ("soui_skins_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "UIDEF");
  std::filesystem::create_directories(dir / "IMG.MAIN");
  std::string skins;
  constexpr int kPictures = 24;
  for (int i = 0; i < kPictures; ++i) {
    // The size is different for each picture, i + 1 by 2 * i + 3, so a skin that got another's
    // picture reports the wrong size. Picture 5, used by sbs.shared as well, is 6 x 13.
    QImage img(i + 1, 2 * i + 3, QImage::Format_ARGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(QString::fromStdString((dir / "IMG.MAIN" / ("P" + std::to_string(i) + ".png")).string())));
    skins += "<imglist name=\"sbs." + std::to_string(i) + "\" src=\"IMG.MAIN:P" + std::to_string(i) + "\"/>";
  }
  std::ofstream(dir / "IMG.MAIN" / "GARBAGE.png") << "not a picture";
  skins += "<imgframe name=\"sbs.shared\" src=\"IMG.MAIN:P5\" margin=\"1\"/>"
           "<imglist name=\"sbs.missing\" src=\"IMG.MAIN:NOWHERE\"/>"
           "<imglist name=\"sbs.garbage\" src=\"IMG.MAIN:GARBAGE\"/>";
  std::ofstream(dir / "UIDEF" / "xml_sbs.xml") << "<uidef><skin>" << skins << "</skin></uidef>";

  IResProvider* files = NewProvider(RES_FILE);
  ASSERT_TRUE(files->Init(reinterpret_cast<WPARAM>(&dir), 0));
  // Warnings pile up in the application object; without this, earlier ones would spoil the exact
  // list compared below.
  app.ClearLayoutWarnings();
  // Success is expected although two skins have no usable picture: each failure costs that skin
  // only.
  EXPECT_TRUE(app.AddResProvider(files, L"uidef:xml_sbs"));
  for (int i = 0; i < kPictures; ++i) {
    ISkinObj* skin = app.GetSkin("sbs." + std::to_string(i));
    ASSERT_NE(skin, nullptr) << i;
    EXPECT_EQ(skin->GetSkinSize(), QSize(i + 1, 2 * i + 3)) << i;
  }
  ASSERT_NE(app.GetSkin("sbs.shared"), nullptr);
  EXPECT_EQ(app.GetSkin("sbs.shared")->GetSkinSize(), QSize(6, 13));
  EXPECT_EQ(app.GetSkin("sbs.missing"), nullptr);
  EXPECT_EQ(app.GetSkin("sbs.garbage"), nullptr);
  // The order is that of the skin definitions, whichever picture is finished first.
  EXPECT_EQ(app.LayoutWarnings(), (std::vector<std::string>{"missing image IMG.MAIN:NOWHERE of skin sbs.missing",
                                                            "missing image IMG.MAIN:GARBAGE of skin sbs.garbage"}));
  // The application lets go of the provider before it is released and before its folder is
  // deleted.
  app.RemoveResProvider(files);
  files->Release();
  app.ClearLayoutWarnings();
  std::filesystem::remove_all(dir);
}

}  // namespace
