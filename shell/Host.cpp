#include "shell/Host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "shell/ControlNames.h"
#include "shell/MainWnd.h"
#include "toolkit/soui/SHostWnd.h"
#include "views/SearchDropdownList.h"

namespace tessaly {
namespace {

void SystemBox(const wchar_t* text) { SOUI::SystemMessageBox(text, L"提示"); }

}  // namespace

int& CQuitSignals::WriteEnd() {
  static int fd = -1;
  return fd;
}

void CQuitSignals::OnSignal(int) {
  const int saved = errno;
  const int fd = WriteEnd();
  if (fd >= 0) {
    const char byte = 1;
    (void)!write(fd, &byte, 1);
  }
  errno = saved;
}

CQuitSignals::CQuitSignals(CMainWnd& window) {
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  WriteEnd() = fds_[1];
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &window] {
    char buffer[16];
    while (read(fds_[0], buffer, sizeof(buffer)) > 0) {
    }
    window.QuitNow();
  });
  struct sigaction action {};
  action.sa_handler = &CQuitSignals::OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &oldTerm_);
  sigaction(SIGINT, &action, &oldInt_);
}

CQuitSignals::~CQuitSignals() {
  if (!notifier_) return;
  sigaction(SIGTERM, &oldTerm_, nullptr);
  sigaction(SIGINT, &oldInt_, nullptr);
  WriteEnd() = -1;
  notifier_.reset();
  close(fds_[0]);
  close(fds_[1]);
}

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
  // Resources and modules are found from the program's folder, whatever folder it started in.
  std::error_code ec;
  std::filesystem::current_path(programFolder, ec);
  CShellHost host(programFolder);
  if (!host.Start()) return 1;
  CMainWnd window(services);
  if (!window.Create(nullptr, 0, 0, 0, 0)) return 1;
  // The network steps begin once the signal handlers are in place, and run off the window's
  // thread side by side with its first frame; their answers come back through the loop.
  window.SetNetworkAfterFirstFrame(true);
  window.SendMessage(WM_INITDIALOG, 0, 0);
  // The handlers stay over the teardown: a signal while the reports go out or the engine
  // stops must not end the process before the installers' groups are ended.
  std::optional<CQuitSignals> quitSignals;
  if (!window.EndedEarly()) {
    quitSignals.emplace(window);
    window.FinishStart();
    window.ShowWindow(SW_SHOWNORMAL);
    QCoreApplication::processEvents();
    if (QWidget* widget = window.Widget()) widget->repaint();
    host.App().Run(window.m_hWnd);
  }
  window.DestroyWindow();
  quitSignals.reset();
  // Native windows go with a deferred delete; they must go before the application does.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}

}  // namespace tessaly
