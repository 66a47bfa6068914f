#include "shell/Host.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>
#include <system_error>

#include "shell/ControlNames.h"
#include "shell/MainWnd.h"
#include "shell/QuitSignals.h"
#include "toolkit/soui/SHostWnd.h"
#include "views/SearchDropdownList.h"

namespace tessaly {
namespace {

void SystemBox(const wchar_t* text) { SOUI::SystemMessageBox(text, L"提示"); }

}  // namespace

CShellHost::CShellHost(std::filesystem::path moduleFolder) : moduleFolder_(std::move(moduleFolder)) {}

CShellHost::~CShellHost() {
  notifyCenter_.reset();
  app_.reset();
  msgTemplate_.reset();
  if (programRes_) programRes_->Release();
  if (decoder_) decoder_->Release();
  if (render_) render_->Release();
  loader_.reset();
}

bool CShellHost::Start() {
  loader_ = std::make_unique<ComponentLoader>(moduleFolder_, ComponentLoader::kDefaultDecoder);
  if (!loader_->CreateRenderFactory(&render_)) {
    loader_.reset();
    SystemBox(L"Load CreateRender_Skia Error!");
    return false;
  }
  if (!loader_->CreateImgDecoderFactory(&decoder_)) {
    render_->Release();
    render_ = nullptr;
    loader_.reset();
    SystemBox(L"Load CreateImgDecoder Error!");
    return false;
  }
  render_->SetImgDecoderFactory(decoder_);
  app_ = std::make_unique<SOUI::SApplication>(render_, SOUI::GetProgramInstance(), L"SOUIHOST",
                                              SOUI::SObjectDefaultRegister(), 0);
  LoadSystemResources();
  SOUI::IObjRef* made = nullptr;
  if (SOUI::CreateResProvider(SOUI::RES_PE, &made)) {
    programRes_ = dynamic_cast<SOUI::IResProvider*>(made);
    if (programRes_ && programRes_->Init(reinterpret_cast<WPARAM>(SOUI::GetProgramInstance()), 0)) {
      app_->AddResProvider(programRes_, L"uidef:xml_init");
    }
  }
  app_->RegisterFactory(SOUI::TplSObjectFactory<SOUI::SSearchDropdownList_1>(), false);
  InstallControlNames();
  if (app_->LoadXmlDocment(msgTemplate_, L"XML_MSGBOX", L"LAYOUT")) app_->SetMsgTemplate(msgTemplate_.child("SOUI"));
  notifyCenter_ = std::make_unique<SOUI::SNotifyCenter>();
  return true;
}

void CShellHost::LoadSystemResources() {
  void* module = dlopen((moduleFolder_ / "soui-sys-resource.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    SystemBox(L"Load SYS_NAMED_RESOURCE Error!");
    return;
  }
  SOUI::IObjRef* made = nullptr;
  if (SOUI::CreateResProvider(SOUI::RES_PE, &made)) {
    auto* provider = dynamic_cast<SOUI::IResProvider*>(made);
    if (provider && provider->Init(reinterpret_cast<WPARAM>(module), 0)) app_->LoadSystemNamedResource(provider);
    made->Release();
  }
  // The application keeps a copy of the bytes.
  dlclose(module);
}

int RunProgram(const ShellServices& services, const std::filesystem::path& programFolder) {
  struct Handlers {
    bool ours = InstallQuitSignals();
    ~Handlers() {
      if (ours) UninstallQuitSignals();
    }
  } handlers;
  // Asked to end before anything was made: nothing to take down.
  if (QuitRequested()) return 0;
  // Resources and modules are found from the program's folder, whatever folder it started in.
  std::error_code ec;
  std::filesystem::current_path(programFolder, ec);
  CShellHost host(programFolder);
  if (!host.Start()) return QuitRequested() ? 0 : 1;
  CMainWnd window(services);
  // A request from here on reaches the window through its loop, also inside a message box of
  // the start; one that came earlier is waiting in the pipe.
  CQuitSignals quitSignals([&window] { window.QuitNow(); });
  if (QuitRequested()) return 0;
  if (!window.Create(nullptr, 0, 0, 0, 0)) return 1;
  // The network steps run off the window's thread side by side with its first frame; their
  // answers come back through the loop.
  window.SetNetworkAfterFirstFrame(true);
  window.SendMessage(WM_INITDIALOG, 0, 0);
  if (QuitRequested()) window.QuitNow();
  if (!window.EndedEarly() && !window.QuitPosted()) {
    window.FinishStart();
    window.ShowWindow(SW_SHOWNORMAL);
    QCoreApplication::processEvents();
    if (QWidget* widget = window.Widget()) widget->repaint();
    host.App().Run(window.m_hWnd);
  }
  // A request while the reports go out or the engine stops only writes its byte: the
  // installers' groups are ended all the same.
  window.DestroyWindow();
  // Native windows go with a deferred delete; they must go before the application does.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}

}  // namespace tessaly
