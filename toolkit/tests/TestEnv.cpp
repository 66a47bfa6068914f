/*
 * Registers a googletest environment that builds one SApplication before the first test and
 * deletes it after the last, so that test code can reach it through the singleton. SetUp runs in a
 * fixed order: component factories, application, resource provider, then the message box template,
 * which is loaded through that provider. The helpers after it pump Qt's event loop, turn pixels
 * into text and find or click a control.
 */
#include "toolkit/tests/TestEnv.h"

#include <gtest/gtest.h>

#include <QThread>

#include <cstdio>

namespace soui_test {

using namespace SOUI;

namespace {

class ToolkitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    IObjRef* obj = nullptr;
    ASSERT_EQ(loader_.CreateInstance("render-skia.so", &obj), SComponentLoader::Result::Ok) << loader_.LastError();
    auto* render = static_cast<IRenderFactory*>(obj);
    ASSERT_EQ(loader_.CreateInstance("imgdecoder-gdip.so", &obj), SComponentLoader::Result::Ok) << loader_.LastError();
    auto* decoder = static_cast<IImgDecoderFactory*>(obj);
    render->SetImgDecoderFactory(decoder);
    decoder->Release();
    app_ = new SApplication(render, GetProgramInstance(), L"SOUIHOST", SObjectDefaultRegister());
    render->Release();
    IObjRef* p = nullptr;
    ASSERT_TRUE(CreateResProvider(RES_PE, &p));
    auto* provider = static_cast<IResProvider*>(p);
    ASSERT_TRUE(provider->Init(reinterpret_cast<WPARAM>(GetProgramInstance()), 0));
    ASSERT_TRUE(app_->AddResProvider(provider, L"uidef:xml_init"));
    provider->Release();
    pugi::xml_document doc;
    ASSERT_TRUE(app_->LoadXmlDocment(doc, L"XML_MSGBOX", L"LAYOUT"));
    app_->SetMsgTemplate(doc.child("SOUI"));
  }
  void TearDown() override {
    // If SetUp stopped at a failed assertion before the application was built, app_ is still null
    // and the delete does nothing.
    delete app_;
    app_ = nullptr;
  }

 private:
  // Outlives app_, which TearDown deletes before the environment itself is destroyed.
  SComponentLoader loader_;
  SApplication* app_ = nullptr;
};

// Runs during static initialisation, ahead of RUN_ALL_TESTS; googletest takes ownership of the
// object.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment());

}  // namespace

bool PumpUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the clock, so one that already holds returns true without
  // pumping, even with ms at 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The body comes before the test, so ms of 0 still gives one pass over the pending events.
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (std::chrono::steady_clock::now() < end);
}

std::string Rgb(const QColor& c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.red(), c.green(), c.blue());
  return buf;
}

std::string Rgb(const QImage& img, int x, int y) { return Rgb(img.pixelColor(x, y)); }

CPoint Centre(SWindow* w) {
  const CRect r = w->GetWindowRect();
  ISwndContainer* c = w->GetContainer();
  const CPoint o = c ? c->GetContainerOrigin() : CPoint{};
  // The window rectangle is relative to the container's origin: a left of 10 and right of 30 with
  // an origin of 100 give x = 120.
  return {o.x + (r.left + r.right) / 2, o.y + (r.top + r.bottom) / 2};
}

void Click(SHostWnd& host, SWindow* w) { EXPECT_TRUE(host.SimulateClick(w)); }

}  // namespace soui_test
