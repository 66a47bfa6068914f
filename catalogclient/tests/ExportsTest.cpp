// The library's life cycle through its exports.
#include <gtest/gtest.h>

#include <regex>

#include "catalogclient/Library.h"
#include "catalogclient/MachineId.h"
#include "catalogclient/Tessnet.h"
#include "catalogclient/testsupport/TestServers.h"

namespace tessnet {
namespace {

// Takes the session through init, query and free, and checks what each step keeps. Session, token
// and settings belong to the process, not to a test, so the first two tests put their own server
// into the settings and restore the defaults at the end. The last test passes null and needs
// neither.
TEST(Exports, InitTwiceKeepsTheSessionAndRecomputesTheSameToken) {
  tessaly::testing::ClearProxyEnvironment();
  auto server = tessaly::testing::TestServer::StartHttp();
  ASSERT_TRUE(server);
  server->Respond(tessaly::testing::Reply{200, R"({"data":[{"id":"1"}]})", "application/json", {}, {}});
  Settings settings = DefaultSettings();
  settings.catalogUrl = server->Url();
  ReplaceSettings(settings);

  ASSERT_TRUE(DriverInfo_Init());
  // Held as a string of its own, so the later comparisons are with the text from the first init.
  const std::string token = MachineToken();
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  EXPECT_EQ(token, ReadMachineToken());
  CatalogSession* first = nullptr;
  ASSERT_TRUE(AppInfo_Query(&first));

  ASSERT_TRUE(DriverInfo_Init());
  EXPECT_EQ(MachineToken(), token);
  // Reads through the pointer from before the second init, so that init must keep the session
  // object and not replace it.
  EXPECT_EQ(first->records.size(), 1u) << "records remain";
  CatalogSession* second = nullptr;
  ASSERT_TRUE(AppInfo_Query(&second));
  EXPECT_EQ(second, first);

  EXPECT_TRUE(DriverInfo_Free());
  EXPECT_TRUE(DriverInfo_Free());
  EXPECT_EQ(MachineToken(), token) << "the token outlives the session";
  ReplaceSettings(DefaultSettings());
}

TEST(Exports, WithoutASessionTheQueryFailsAndAsksNothing) {
  tessaly::testing::ClearProxyEnvironment();
  // Ends a session that an earlier test in the same process may have left open.
  EXPECT_TRUE(DriverInfo_Free());
  auto server = tessaly::testing::TestServer::StartHttp();
  ASSERT_TRUE(server);
  Settings settings = DefaultSettings();
  settings.catalogUrl = server->Url();
  ReplaceSettings(settings);

  // A marker that is compared but never dereferenced; as it is not null, a failing query that
  // stored null would show too.
  CatalogSession* session = reinterpret_cast<CatalogSession*>(0x1);
  EXPECT_FALSE(AppInfo_Query(&session));
  EXPECT_EQ(session, reinterpret_cast<CatalogSession*>(0x1)) << "the caller's pointer is untouched";
  EXPECT_FALSE(AppInfo_Query(nullptr));
  EXPECT_TRUE(server->Requests().empty());
  ReplaceSettings(DefaultSettings());
}

TEST(Exports, NullArgumentsGiveTheUsualResults) {
  EXPECT_FALSE(Image_DownLoad(nullptr));
  EXPECT_TRUE(App_Operation_Response(nullptr));
  EXPECT_TRUE(App_Install_Response(nullptr));
  EXPECT_FALSE(App_Setup_Response(nullptr));
}

}  // namespace
}  // namespace tessnet
