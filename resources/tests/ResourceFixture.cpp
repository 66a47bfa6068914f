#include "resources/tests/ResourceFixture.h"

#include <dlfcn.h>

#include <QCoreApplication>

#include <cstdlib>

namespace tessaly::resources_test {

bool SearchBoxStandIn::IsOwnChildElement(const char* tag) const { return std::string(tag) == "popupStyle_1"; }

bool SearchBoxStandIn::SetAttribute(const std::string& name, const std::string& value, bool loading) {
  // The box's own two attributes; the real control reads them, the stand-in only accepts them.
  if (name == "dropAlign" || name == "maxDropHeight") return true;
  return SOUI::SWindow::SetAttribute(name, value, loading);
}

namespace {

// The system resources stay loaded for the whole test; the program frees its module early,
// which is the toolkit's business, not the resources'.
void* SystemResourceModule() {
  // The static runs dlopen once per process, so later tests share the handle, and a null from a
  // failed load is kept as well.
  static void* module = dlopen(SOUI::ModulePath("soui-sys-resource.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  return module;
}

}  // namespace

void ToolkitFixture::SetUp() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  loader_ = std::make_unique<SOUI::SComponentLoader>();
  SOUI::IObjRef* render = nullptr;
  ASSERT_EQ(loader_->CreateInstance("render-skia.so", &render), SOUI::SComponentLoader::Result::Ok)
      << loader_->LastError();
  render_ = dynamic_cast<SOUI::IRenderFactory*>(render);
  ASSERT_NE(render_, nullptr);
  SOUI::IObjRef* decoder = nullptr;
  ASSERT_EQ(loader_->CreateInstance("imgdecoder-gdip.so", &decoder), SOUI::SComponentLoader::Result::Ok)
      << loader_->LastError();
  decoder_ = dynamic_cast<SOUI::IImgDecoderFactory*>(decoder);
  ASSERT_NE(decoder_, nullptr);
  render_->SetImgDecoderFactory(decoder_);

  // The default RenderFactoryFor adds a reference, so given_ and render_ each hold one even when
  // they are the same object, and TearDown releases both.
  given_ = RenderFactoryFor(render_);
  app_ = std::make_unique<SOUI::SApplication>(given_, SOUI::GetProgramInstance(), L"SOUIHOST",
                                              SOUI::SObjectDefaultRegister());
  void* sysModule = SystemResourceModule();
  ASSERT_NE(sysModule, nullptr) << dlerror();
  SOUI::IObjRef* sysRes = nullptr;
  ASSERT_TRUE(SOUI::CreateResProvider(SOUI::RES_PE, &sysRes));
  auto* sysProvider = dynamic_cast<SOUI::IResProvider*>(sysRes);
  ASSERT_NE(sysProvider, nullptr);
  ASSERT_TRUE(sysProvider->Init(reinterpret_cast<WPARAM>(sysModule), 0));
  EXPECT_TRUE(app_->LoadSystemNamedResource(sysProvider));
  sysProvider->Release();

  SOUI::IObjRef* res = nullptr;
  ASSERT_TRUE(SOUI::CreateResProvider(SOUI::RES_PE, &res));
  programRes_ = dynamic_cast<SOUI::IResProvider*>(res);
  ASSERT_NE(programRes_, nullptr);
  ASSERT_TRUE(programRes_->Init(reinterpret_cast<WPARAM>(SOUI::GetProgramInstance()), 0));
  ASSERT_TRUE(app_->AddResProvider(programRes_, L"uidef:xml_init"));
  ASSERT_TRUE(app_->RegisterFactory(SOUI::TplSObjectFactory<SearchBoxStandIn>(), false));
  // Start-up itself must be silent: the UI definition names nothing unknown.
  EXPECT_TRUE(app_->LayoutWarnings().empty());
}

void ToolkitFixture::TearDown() {
  // Native windows go with a deferred delete; they must go before the application does.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  app_.reset();
  if (given_) given_->Release();
  if (programRes_) programRes_->Release();
  if (decoder_) decoder_->Release();
  if (render_) render_->Release();
  loader_.reset();
}

std::vector<std::string> LayoutNames() {
  std::vector<std::string> names;
  const SOUI::ResTable* table = SouiResourceTable();
  for (size_t i = 0; i < table->count; ++i) {
    if (std::string(table->entries[i].type) == "LAYOUT") names.emplace_back(table->entries[i].name);
  }
  return names;
}

}  // namespace tessaly::resources_test
