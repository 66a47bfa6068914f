// The start's tidying of the download folders: the program's unfinished files go, everything
// else stays, and nothing is reached through a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "catalog/DownloadFolder.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

TEST(PartialNames, OnlyTheProgramsOwnPatterns) {
  for (const char* name : {"icon.png.part-0123456789abcdef", "a.part-ffffffffffffffff", "setup.sh.0.part",
                           "setup.sh.17.part", "名字.exe.3.part"})
    EXPECT_TRUE(IsProgramPartialName(name)) << name;
  for (const char* name : {"icon.png", "setup.sh", ".part-0123456789abcdef", "icon.part-0123456789abcde",
                           "icon.part-0123456789abcdef0", "icon.part-0123456789ABCDEF", "icon.part-0123456789abcdeg",
                           "notes.part", ".3.part", "setup.sh.x.part", "setup.sh..part", "setup.sh.3.partial",
                           "setup.sh.3.part.bak"})
    EXPECT_FALSE(IsProgramPartialName(name)) << name;
}

class Tidy : public ::testing::Test {
 protected:
  Tidy() : dir(fs::temp_directory_path() / ("tessaly-tidy-" + std::to_string(getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir / "Download");
    fs::create_directories(dir / "outside");
  }
  ~Tidy() override { fs::remove_all(dir); }
  void File(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  std::set<std::string> Left() {
    std::set<std::string> left;
    for (auto it = fs::recursive_directory_iterator(dir / "Download"); it != fs::recursive_directory_iterator(); ++it)
      left.insert(it->path().lexically_relative(dir / "Download").string());
    return left;
  }
  fs::path dir;
};

TEST_F(Tidy, StrayPartialsGoAndEverythingElseStays) {
  const fs::path d = dir / "Download";
  File(d / "1301" / "icon.png.part-0123456789abcdef");  // an image cut at the end
  File(d / "1301" / "setup.sh.2.part");                 // a package cut at the end
  File(d / "1301" / "shot.png");
  File(d / "1302" / "setup.sh.0.part");  // continued by a later start
  File(d / "1303" / "setup.sh.1.part");  // its folder holds nothing else: both go
  fs::create_directories(d / "1304");    // an empty folder of the program
  File(d / "1305" / "notes.part");       // not a name the program gives
  fs::create_directories(d / "1306" / "setup.sh.4.part");  // a folder of that name
  File(d / "setup.sh.5.part");                             // not in an application folder
  File(dir / "outside" / "1307" / "setup.sh.6.part");
  fs::create_directory_symlink(dir / "outside" / "1307", d / "1307");  // never followed
  File(dir / "outside" / "target.part-0123456789abcdef");
  fs::create_directories(d / "1308");
  fs::create_symlink(dir / "outside" / "target.part-0123456789abcdef", d / "1308" / "icon.png.part-0123456789abcdef");

  const KeepPartial keep = [&](const fs::path& partial) { return partial == d / "1302" / "setup.sh.0.part"; };
  const TidyCounts counts = TidyDownloadFolder(d, FolderOwner::Program, keep);
  EXPECT_EQ(counts.partials, 3u);
  EXPECT_EQ(counts.folders, 2u);  // 1303 and 1304
  EXPECT_EQ(Left(), (std::set<std::string>{"1301", "1301/shot.png", "1302", "1302/setup.sh.0.part", "1305",
                                           "1305/notes.part", "1306", "1306/setup.sh.4.part", "setup.sh.5.part", "1307",
                                           "1308", "1308/icon.png.part-0123456789abcdef"}));
  EXPECT_TRUE(fs::exists(dir / "outside" / "1307" / "setup.sh.6.part"));
  EXPECT_TRUE(fs::exists(dir / "outside" / "target.part-0123456789abcdef"));
}

// In a folder the user chose, an empty folder may be the user's: only one emptied here goes.
TEST_F(Tidy, AChosenFolderKeepsEmptyFoldersItDidNotEmpty) {
  const fs::path d = dir / "Download";
  fs::create_directories(d / "photos");
  File(d / "42" / "setup.sh.1.part");
  const TidyCounts counts = TidyDownloadFolder(d, FolderOwner::User, {});
  EXPECT_EQ(counts.partials, 1u);
  EXPECT_EQ(Left(), std::set<std::string>{"photos"});
  EXPECT_EQ(TidyDownloadFolder(dir / "missing", FolderOwner::Program, {}).partials, 0u);
}

}  // namespace
}  // namespace tessaly
