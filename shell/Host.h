// The program's start-up: toolkit components, application, resources, the search box class
// and the message-box template; then the main window and the message loop.
#pragma once

#include <pugixml.hpp>

#include <filesystem>
#include <memory>

#include "shell/ComponentLoader.h"
#include "shell/ShellServices.h"
#include "toolkit/soui/SApp.h"

namespace tessaly {

class CShellHost {
 public:
  // Components are loaded from `moduleFolder`.
  explicit CShellHost(std::filesystem::path moduleFolder);
  CShellHost(const CShellHost&) = delete;
  CShellHost& operator=(const CShellHost&) = delete;
  // Tears down in reverse order: application, template, providers, components.
  ~CShellHost();

  // Everything before the main window. False, after its system message box, when the render
  // or image-decoder component cannot be made; a missing system-resource module is shown
  // and passed over.
  bool Start();
  SOUI::SApplication& App() { return *app_; }

 private:
  void LoadSystemResources();

  std::filesystem::path moduleFolder_;
  std::unique_ptr<ComponentLoader> loader_;
  SOUI::IRenderFactory* render_ = nullptr;
  SOUI::IImgDecoderFactory* decoder_ = nullptr;
  std::unique_ptr<SOUI::SApplication> app_;
  SOUI::IResProvider* programRes_ = nullptr;
  pugi::xml_document msgTemplate_;
  std::unique_ptr<SOUI::SNotifyCenter> notifyCenter_;
};

// The whole program: 1 when it could not start at all, 0 otherwise (also for a second copy, a
// newer version and a termination signal at any moment). The working folder becomes
// `programFolder`, which holds the modules. Installs the termination handlers unless they are
// in place already, and then takes them out again at its end.
int RunProgram(const ShellServices& services, const std::filesystem::path& programFolder);

}  // namespace tessaly
