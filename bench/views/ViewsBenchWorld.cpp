/*
 * Sets up what the view benchmarks share: a running toolkit application with its resources, a
 * temporary folder of icon files, and made-up application rows. Init must succeed before a host
 * window is created or MakeApp is given the icon folder, since the rows only carry paths to the
 * PNG files Init writes. The destructor deletes that folder again.
 */
#include "bench/views/ViewsBenchWorld.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QColor>
#include <QImage>

#include "views/SearchDropdownList.h"

namespace bench_views {

using namespace SOUI;

bool ToolkitWorld::Init() {
  IObjRef* obj = nullptr;
  if (loader_.CreateInstance("render-skia.so", &obj) != SComponentLoader::Result::Ok) return false;
  auto* render = static_cast<IRenderFactory*>(obj);
  if (loader_.CreateInstance("imgdecoder-gdip.so", &obj) != SComponentLoader::Result::Ok) return false;
  // obj now holds the decoder factory, not the renderer; the Release below drops only this
  // function's reference to it.
  render->SetImgDecoderFactory(static_cast<IImgDecoderFactory*>(obj));
  obj->Release();
  app_ = std::make_unique<SApplication>(render, GetProgramInstance(), L"SOUIHOST", SObjectDefaultRegister());
  render->Release();
  void* sysModule = dlopen(ModulePath("soui-sys-resource.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!sysModule) return false;
  IObjRef* p = nullptr;
  if (!CreateResProvider(RES_PE, &p)) return false;
  auto* sys = static_cast<IResProvider*>(p);
  if (!sys->Init(reinterpret_cast<WPARAM>(sysModule), 0)) return false;
  app_->LoadSystemNamedResource(sys);
  sys->Release();
  if (!CreateResProvider(RES_PE, &p)) return false;
  auto* provider = static_cast<IResProvider*>(p);
  if (!provider->Init(reinterpret_cast<WPARAM>(GetProgramInstance()), 0)) return false;
  app_->AddResProvider(provider, L"uidef:xml_init");
  provider->Release();
  if (!app_->RegisterFactory(TplSObjectFactory<SSearchDropdownList_1>(), false)) return false;

  // The process id keeps benchmarks running at the same time out of each other's folder.
  iconDir_ = std::filesystem::temp_directory_path() / ("tessaly_views_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(iconDir_);
  for (int i = 0; i < kIcons; ++i) {
    QImage icon(40, 40, QImage::Format_ARGB32);
    // Spreads the hues evenly; i * 360 / kIcons stays below 360, the limit for fromHsv.
    icon.fill(QColor::fromHsv(i * 360 / kIcons, 200, 220));
    if (!icon.save(QString::fromStdString((iconDir_ / ("icon_" + std::to_string(i) + ".png")).string()))) return false;
  }
  return true;
}

ToolkitWorld::~ToolkitWorld() {
  // Dropped here so the application goes while loader_ still exists.
  app_.reset();
  std::error_code ec;
  // The path is empty when Init failed early; with ec, a failed removal does not throw from the
  // destructor.
  if (!iconDir_.empty()) std::filesystem::remove_all(iconDir_, ec);
}

tessaly::AppInstallItem MakeApp(int i, int category, tessaly::AppState state, const std::filesystem::path& iconDir) {
  tessaly::AppInstallItem item;
  auto& texts = item.EditTexts();
  texts.id = "app" + std::to_string(i);
  texts.name = L"应用程序 " + std::to_wstring(i);
  texts.info = L"一款常用的桌面软件，提供快速安装与自动更新，第 " + std::to_wstring(i) + L" 项";
  // Sizes cycle from 10.5Mb to 99.5Mb: i = 95 gives 10 + 5, so 15.5Mb.
  texts.sizeText = std::to_wstring(10 + i % 90) + L".5Mb";
  texts.iconFile = (iconDir / ("icon_" + std::to_string(i % kIcons) + ".png")).wstring();
  item.category = category;
  item.homeCategory = category;
  item.state = static_cast<std::int32_t>(state);
  item.progressText = L"0";
  return item;
}

// The number 11 is skipped: page 10 gives suffix 10, page 11 gives 12.
std::wstring ListName(int page) { return L"lv_app_install_table_" + std::to_wstring(page <= 10 ? page : page + 1); }

}  // namespace bench_views
