// One fixture for the view tests: the toolkit started as the program starts it, the program's
// resources and its search box registered, the main window's layout built in a host, a small
// catalog in a store of the test's own with solid-colour pictures on disk, and an owner that
// records every request.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/AppCatalog.h"
#include "runtime/ProcessValues.h"
#include "toolkit/soui/Soui.h"
#include "views/RowOwner.h"

namespace tessaly::views_test {

// One request to the main window, as a row or the column sent it.
struct Request {
  std::string what;  // install, retry, pause, continue, cancel, details, page
  int homeCategory = 0;
  int category = 0;
  std::string id;
  bool operator==(const Request&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Request& r);

class RecordingOwner : public IAppRowOwner {
 public:
  bool Install(int h, int c, const std::string& id) override { return Add("install", h, c, id); }
  bool Retry(int h, int c, const std::string& id) override { return Add("retry", h, c, id); }
  bool Pause(int h, int c, const std::string& id) override { return Add("pause", h, c, id); }
  bool Continue(int h, int c, const std::string& id) override { return Add("continue", h, c, id); }
  bool Cancel(int h, int c, const std::string& id) override { return Add("cancel", h, c, id); }
  bool OpenDetails(int h, int c, const std::string& id) override { return Add("details", h, c, id); }
  bool RequestPage(int index) override { return Add("page", 0, index, ""); }
  std::vector<Request> requests;

 private:
  bool Add(const char* what, int h, int c, const std::string& id) {
    requests.push_back({what, h, c, id});
    return true;
  }
};

// An application of the test catalog: its id, its category names and the colour of its
// pictures (icon, then screenshots 1 to 3 in lighter shades), so a test can tell them apart.
struct TestApp {
  std::string id;
  std::vector<std::string> types;
  QColor colour;
};

class ViewsFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The catalog: five applications, "a1" in 推荐安装 and 浏览器, "a2" in 浏览器, "a3" in 推荐安装
  // only, "a4" in 输入法 (index 11), "a5" in 游戏相关; pictures written for all but "a5".
  static std::vector<TestApp> DefaultApps();
  void LoadApps(const std::vector<TestApp>& apps);
  // The colour a picture of app `id` is drawn in: 0 the icon, 1 to 3 the screenshots.
  static QColor PictureColour(const TestApp& app, int picture);
  // Writes a solid PNG of `colour` at `path` (folders made).
  static void WritePicture(const std::filesystem::path& path, const QColor& colour);

  // The main window's layout in a host of its own, created and laid out (not shown).
  SOUI::SHostWnd& MainHost();
  SOUI::SWindow* Find(const wchar_t* name) { return MainHost().FindChildByName(name); }
  // Processes pending events (layout, paint, posted work) for `ms` milliseconds at least once.
  static void Pump(int ms = 0);

  CAppCatalog& Store() { return *store_; }
  CSettings& StoreSettings() { return settings_; }
  const std::filesystem::path& Folder() const { return folder_; }

  RecordingOwner owner_;

 private:
  std::filesystem::path folder_;
  CSettings settings_;
  std::unique_ptr<CAppCatalog> store_;
  std::unique_ptr<SOUI::SHostWnd> host_;
};

}  // namespace tessaly::views_test
