#include "catalogclient/shared/ClientSettings.h"

#include <gtest/gtest.h>

#include "tessaly/BuildSettings.h"

namespace webclient {
namespace {

struct First;
struct Second;

TEST(ClientSettings, BuiltFromTheBuildAndKeptPerLibrary) {
  const ClientSettings built = BuiltSettings();
  EXPECT_EQ(built.catalogUrl, tessaly::settings::kCatalogUrl);
  EXPECT_EQ(built.toolUrl, tessaly::settings::kToolUrl);
  EXPECT_EQ(built.probeUrl, tessaly::settings::kProbeUrl);
  EXPECT_EQ(built.caBundle, tessaly::settings::kCaBundle);
  EXPECT_EQ(built.opener, tessaly::settings::kOpener);

  const ClientSettings one = SettingsFor("https://127.0.0.1:5", "http://127.0.0.1:6");
  EXPECT_EQ(one.catalogUrl, "https://127.0.0.1:5");
  EXPECT_EQ(one.toolUrl, "http://127.0.0.1:6");
  EXPECT_EQ(one.probeUrl, "https://127.0.0.1:5/");
  EXPECT_EQ(one.opener, built.opener);

  // Two libraries in one program: replacing one's settings leaves the other's alone.
  StoreOf<First>().Replace(one);
  EXPECT_EQ(StoreOf<First>().Copy().catalogUrl, one.catalogUrl);
  EXPECT_EQ(StoreOf<Second>().Copy().catalogUrl, built.catalogUrl);
  StoreOf<First>().Replace(BuiltSettings());
}

}  // namespace
}  // namespace webclient
