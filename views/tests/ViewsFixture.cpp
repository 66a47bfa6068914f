/*
 * Builds the toolkit once for the test process and gives each test a fresh catalogue in its own
 * temporary folder. The environment's setup makes the application object that the windows rely on,
 * so it runs before the first test and is undone after the last. Per test, SetUp makes the store,
 * LoadApps fills it and writes pictures under the same folder, MainHost opens a window on demand,
 * and Pump lets queued Qt events run.
 */
#include "views/tests/ViewsFixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <ostream>

#include "views/SearchDropdownList.h"

namespace tessaly::views_test {

namespace {

// The toolkit lives for the whole test process, as it does in the program.
class ToolkitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set first, because Qt reads the platform name when its application object is built; the
    // final 1 overrides a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    SOUI::IObjRef* obj = nullptr;
    ASSERT_EQ(loader_.CreateInstance("render-skia.so", &obj), SOUI::SComponentLoader::Result::Ok)
        << loader_.LastError();
    auto* render = dynamic_cast<SOUI::IRenderFactory*>(obj);
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(loader_.CreateInstance("imgdecoder-gdip.so", &obj), SOUI::SComponentLoader::Result::Ok)
        << loader_.LastError();
    auto* decoder = dynamic_cast<SOUI::IImgDecoderFactory*>(obj);
    ASSERT_NE(decoder, nullptr);
    render->SetImgDecoderFactory(decoder);
    decoder->Release();
    app_ = new SOUI::SApplication(render, SOUI::GetProgramInstance(), L"SOUIHOST", SOUI::SObjectDefaultRegister());
    render->Release();

    // RTLD_NOW makes an unresolved symbol fail here, at the assertion, instead of at some later
    // call.
    void* sysModule = dlopen(SOUI::ModulePath("soui-sys-resource.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sysModule, nullptr) << dlerror();
    SOUI::IObjRef* p = nullptr;
    ASSERT_TRUE(SOUI::CreateResProvider(SOUI::RES_PE, &p));
    auto* sysProvider = dynamic_cast<SOUI::IResProvider*>(p);
    ASSERT_TRUE(sysProvider->Init(reinterpret_cast<WPARAM>(sysModule), 0));
    EXPECT_TRUE(app_->LoadSystemNamedResource(sysProvider));
    sysProvider->Release();

    ASSERT_TRUE(SOUI::CreateResProvider(SOUI::RES_PE, &p));
    auto* provider = dynamic_cast<SOUI::IResProvider*>(p);
    ASSERT_TRUE(provider->Init(reinterpret_cast<WPARAM>(SOUI::GetProgramInstance()), 0));
    ASSERT_TRUE(app_->AddResProvider(provider, L"uidef:xml_init"));
    provider->Release();
    // The box's class must be known to the application before a layout naming it is built.
    ASSERT_TRUE(app_->RegisterFactory(SOUI::TplSObjectFactory<SOUI::SSearchDropdownList_1>(), false));
    pugi::xml_document doc;
    ASSERT_TRUE(app_->LoadXmlDocment(doc, L"XML_MSGBOX", L"LAYOUT"));
    app_->SetMsgTemplate(doc.child("SOUI"));
  }
  void TearDown() override {
    // Deleted here and not in a destructor, so the application goes while loader_ still exists.
    delete app_;
    app_ = nullptr;
  }

 private:
  SOUI::SComponentLoader loader_;
  SOUI::SApplication* app_ = nullptr;
};

// Registered during static initialisation, ahead of the test run; GoogleTest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const kToolkit =
    ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

}  // namespace

std::ostream& operator<<(std::ostream& os, const Request& r) {
  return os << r.what << "(" << r.homeCategory << "," << r.category << "," << r.id << ")";
}

void ViewsFixture::SetUp() {
  // A writable array, since mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/tessaly-views-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  folder_ = tmpl;
  store_ = std::make_unique<CAppCatalog>(nullptr, settings_, folder_);
}

// The window goes before the store, and the pump then runs events still queued by the closing. The
// error_code overload keeps a failed removal from throwing.
void ViewsFixture::TearDown() {
  if (host_) host_->DestroyWindow();
  host_.reset();
  store_.reset();
  Pump();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::vector<TestApp> ViewsFixture::DefaultApps() {
  return {
      {"a1", {"推荐安装", "浏览器"}, QColor(200, 30, 30)},
      {"a2", {"浏览器"}, QColor(30, 160, 30)},
      {"a3", {"推荐安装"}, QColor(30, 30, 200)},
      {"a4", {"输入法"}, QColor(160, 120, 20)},
      {"a5", {"游戏相关"}, QColor(120, 20, 160)},
  };
}

// Picture 0 keeps the app's colour; 1, 2 and 3 are lightened to 125, 150 and 175 percent, so one
// app's pictures can be told apart.
QColor ViewsFixture::PictureColour(const TestApp& app, int picture) {
  return picture == 0 ? app.colour : app.colour.lighter(100 + 25 * picture);
}

void ViewsFixture::WritePicture(const std::filesystem::path& path, const QColor& colour) {
  std::filesystem::create_directories(path.parent_path());
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(colour);
  ASSERT_TRUE(img.save(QString::fromStdString(path.string()), "PNG")) << path;
}

void ViewsFixture::LoadApps(const std::vector<TestApp>& apps) {
  CatalogSession session;
  for (const TestApp& app : apps) {
    CatalogRecord r;
    r.id = app.id;
    // The id ends up in the name: "a1" becomes "应用 a1", the text suggestions are matched against.
    r.name = "应用 " + app.id;
    r.info = "简介 " + app.id;
    r.des = "详细介绍 " + app.id;
    r.version = "1." + app.id;
    r.updated_at = "2026-12-01";
    r.size = "1536";
    r.url = "http://127.0.0.1:1/pkg/" + app.id + ".run";
    r.icon = "http://127.0.0.1:1/img/" + app.id + "-icon.png";
    for (int k = 1; k <= 3; ++k) r.imgs.push_back("http://127.0.0.1:1/img/" + app.id + "-shot" + std::to_string(k) + ".png");
    r.type = app.types;
    session.records.push_back(r);
  }
  ASSERT_TRUE(store_->LoadCatalog(session));
  for (const TestApp& app : apps) {
    if (app.id == "a5") continue;  // an application whose pictures never arrived
    const std::filesystem::path dir = folder_ / "Download" / app.id;
    WritePicture(dir / (app.id + "-icon.png"), PictureColour(app, 0));
    for (int k = 1; k <= 3; ++k) WritePicture(dir / (app.id + "-shot" + std::to_string(k) + ".png"), PictureColour(app, k));
  }
}

SOUI::SHostWnd& ViewsFixture::MainHost() {
  if (!host_) {
    host_ = std::make_unique<SOUI::SHostWnd>(L"LAYOUT:XML_MAINWND");
    // EXPECT, because ASSERT returns without a value and cannot be used in a function returning a
    // reference.
    EXPECT_NE(host_->Create(nullptr, 0, 0, 0, 0), nullptr);
    host_->EnsureLayout();
  }
  return *host_;
}

void ViewsFixture::Pump(int ms) {
  QElapsedTimer t;
  t.start();
  // The body runs before the test, so Pump(0) still gives the loop one turn; Pump(20) repeats
  // until 20 ms have passed.
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (t.elapsed() < ms);
}

}  // namespace tessaly::views_test
