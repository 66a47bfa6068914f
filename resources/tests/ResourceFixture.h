#pragma once
// Starts the toolkit the way the program does, on the resource table compiled into this test
// executable, and registers a stand-in for the program's search box so its layout can load.

#include "toolkit/soui/Soui.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaly::resources_test {

// The program's search box registers itself under this tag; only its layout matters here.
class SearchBoxStandIn : public SOUI::SWindow {
 public:
  static SOUI::LPCWSTR GetClassName() { return L"searchDropdownList_1"; }
  SOUI::LPCWSTR GetObjectClass() const override { return GetClassName(); }
  bool IsOwnChildElement(const char* tag) const override;
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;
  using SOUI::SWindow::SetAttribute;
};

class ToolkitFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The render factory the toolkit is given; a test may wrap the real one (the toolkit keeps
  // its own reference).
  virtual SOUI::IRenderFactory* RenderFactoryFor(SOUI::IRenderFactory* real) {
    real->AddRef();
    return real;
  }

  SOUI::SApplication& App() { return *app_; }
  // Every report of an unknown element, attribute, skin or resource so far.
  std::vector<std::string> Reports() const { return app_->LayoutWarnings(); }

 private:
  std::unique_ptr<SOUI::SComponentLoader> loader_;
  SOUI::IRenderFactory* render_ = nullptr;
  SOUI::IRenderFactory* given_ = nullptr;  // what the toolkit draws with
  SOUI::IImgDecoderFactory* decoder_ = nullptr;
  std::unique_ptr<SOUI::SApplication> app_;
  SOUI::IResProvider* programRes_ = nullptr;
};

// The names of every resource of type LAYOUT in the program's table.
std::vector<std::string> LayoutNames();

}  // namespace tessaly::resources_test
