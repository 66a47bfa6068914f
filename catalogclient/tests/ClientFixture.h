// A catalog service over HTTPS and a tool service over HTTP on loopback, with the library
// pointed at them.
#pragma once

#include <gtest/gtest.h>

#include "catalogclient/Settings.h"
#include "catalogclient/Tessnet.h"
#include "catalogclient/testsupport/TestServers.h"

namespace tessnet {

// Gives each test a fresh pair of servers and an open session. The settings must name the servers
// before DriverInfo_Init runs, and TearDown ends the session before the defaults return. Tests
// change single settings through EditSettings, which edits a copy and stores it whole.
class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl reads proxy variables from the environment, and a proxy would take the loopback
    // requests away from the servers.
    tessaly::testing::ClearProxyEnvironment();
    auto pki = tessaly::testing::MakePki(dir_.path());
    ASSERT_TRUE(pki) << "openssl could not make the test certificates";
    pki_ = *pki;
    catalog_ = tessaly::testing::TestServer::StartHttps(pki_.serverCert, pki_.serverKey);
    tool_ = tessaly::testing::TestServer::StartHttp();
    ASSERT_TRUE(catalog_ && tool_);
    Settings settings;
    settings.catalogUrl = catalog_->Url();
    settings.toolUrl = tool_->Url();
    settings.probeUrl = catalog_->Url() + "/";
    settings.caBundle = pki_.caCert.string();
    settings.connectTimeoutMs = 3000;
    settings.lowSpeedSeconds = 3;
    ReplaceSettings(settings);
    ASSERT_TRUE(DriverInfo_Init());
  }

  void TearDown() override {
    DriverInfo_Free();
    ReplaceSettings(DefaultSettings());
  }

  template <typename Edit>
  void EditSettings(Edit edit) {
    Settings settings = CurrentSettings();
    edit(settings);
    ReplaceSettings(settings);
  }

  // Declared first, so it is destroyed last, after the servers started with certificates made in
  // it.
  tessaly::testing::TempDir dir_;
  tessaly::testing::Pki pki_;
  std::unique_ptr<tessaly::testing::TestServer> catalog_;
  std::unique_ptr<tessaly::testing::TestServer> tool_;
};

}  // namespace tessnet
