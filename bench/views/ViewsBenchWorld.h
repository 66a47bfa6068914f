// What the view benchmarks share: the toolkit started as the program starts it, with the
// program's resources and its search box, and rows of made-up applications.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/AppInstallItem.h"
#include "toolkit/soui/Soui.h"

namespace bench_views {

class ToolkitWorld {
 public:
  // False when a component, the resources or the search box could not be set up.
  bool Init();
  ~ToolkitWorld();
  const std::filesystem::path& IconDir() const { return iconDir_; }
  SOUI::SApplication& App() { return *app_; }

 private:
  SOUI::SComponentLoader loader_;
  std::unique_ptr<SOUI::SApplication> app_;
  std::filesystem::path iconDir_;
};

constexpr int kIcons = 20;

// Application `i` of list `category`, in `state`; its icon is one of kIcons files in `iconDir`.
tessaly::AppInstallItem MakeApp(int i, int category, tessaly::AppState state, const std::filesystem::path& iconDir);

// The list view name of page 0 to 17 of the main window.
std::wstring ListName(int page);

}  // namespace bench_views
