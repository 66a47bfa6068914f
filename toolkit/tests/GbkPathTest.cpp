// Under a GBK locale the files other parts write carry GBK names: the image loader must find
// them by the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/CodePage.h"
#include "platform/Process.h"
#include "toolkit/tests/TestEnv.h"

namespace {

namespace fs = std::filesystem;
using tessaly::platform::CodePage;

TEST(GbkLocale, ImageFilesAreFoundByTheirNamesInTheSystemsCodePage) {
  if (tessaly::platform::AnsiCodesetName() != "GBK") GTEST_SKIP() << "no GBK locale could be made";
  const std::wstring folder = fs::temp_directory_path().wstring() + L"/tessaly-图标-" + std::to_wstring(getpid());
  const std::wstring file = folder + L"/图标.png";
  // Written as the catalog client writes it: the path made narrow in the locale's code page.
  const fs::path narrowFolder(tessaly::platform::Narrow(folder, CodePage::Ansi));
  fs::create_directories(narrowFolder);
  QImage img(4, 4, QImage::Format_ARGB32);
  img.fill(Qt::red);
  QByteArray png;
  {
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buf, "PNG"));
  }
  std::ofstream(tessaly::platform::Narrow(file, CodePage::Ansi), std::ios::binary)
      .write(png.constData(), png.size());
  SOUI::IBitmap* bmp = SOUI::SResLoadFromFile::LoadImage(file.c_str());
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->Width(), 4);
  bmp->Release();
  fs::remove_all(narrowFolder);
}

}  // namespace
