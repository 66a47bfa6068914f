#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/Version.h"
#include "catalog/tests/LoadedStore.h"

namespace tessaly {
namespace {

TEST(Versions, Compared) {
  struct Row {
    const wchar_t* a;
    const wchar_t* b;
    std::optional<int> order;
  } rows[] = {
      {L"1.10", L"1.9", 1},   {L"1.9", L"1.10", -1},  {L"2.0", L"2.0.0", 0},   {L"2.0.0", L"2", 0},
      {L"2.0.1", L"2.0", 1},  {L"01.2", L"1.02", 0},  {L" 3.1 ", L"3.1", 0},   {L"10", L"9.99", 1},
      // Longer than any integer type: still compared by value.
      {L"1.123456789012345678901234567890", L"1.123456789012345678901234567889", 1},
      {L"v3", L"3", std::nullopt}, {L"3", L"v3", std::nullopt}, {L"", L"1", std::nullopt},
      {L"1..2", L"1.2", std::nullopt}, {L"1.2.", L"1.2", std::nullopt}, {L"1.2-beta", L"1.2", std::nullopt},
      {L"-1", L"1", std::nullopt}, {L"１.０", L"1.0", std::nullopt},  // full-width digits are not digits here
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CompareVersions(row.a, row.b), row.order) << row.a << " vs " << row.b;
  }
}

TEST(Versions, NewerInTheCatalog) {
  struct Row {
    const wchar_t* catalog;
    const wchar_t* installed;
    bool newer;
  } rows[] = {
      {L"1.10", L"1.9", true},  {L"1.9", L"1.10", false}, {L"2.0.0", L"2.0", false}, {L"2.0", L"2.0", false},
      // Either side not a dotted number: any difference is an update, the same text none.
      {L"v3", L"3", true},      {L"3", L"v3", true},      {L"v3", L"v3", false},     {L"1.2-beta", L"1.2", true},
      {L"1.0", L"", true},
      // Nothing to compare with: no update is known.
      {L"", L"1.0", false},     {L"  ", L"1.0", false},   {L"", L"", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsNewerVersion(row.catalog, row.installed), row.newer)
        << row.catalog << " over " << row.installed;
  }
}

class MarkedAtLoad : public catalog_test::LoadedStore {};

TEST_F(MarkedAtLoad, InstalledAndUpdatableInEveryList) {
  CatalogSession session;
  auto record = [](const std::string& id, std::vector<std::string> types, const std::string& version) {
    CatalogRecord r = catalog_test::Record(id, std::move(types));
    r.version = version;
    return r;
  };
  session.records = {record("same", {"推荐安装", "浏览器"}, "2.0"), record("newer", {"浏览器"}, "1.10"),
                     record("fresh", {"浏览器"}, "1.0"), record("respelt", {"办公类"}, "v3")};
  LoadedCatalog loaded = catalog.LoadLists(session);
  const std::vector<InstalledApp> installed = {
      {"same", L"Same", L"2.0.0", L"", 0, 0, ""},
      {"newer", L"Newer", L"1.9", L"", 0, 0, ""},
      {"respelt", L"Respelt", L"3", L"", 0, 0, ""},
      {"gone", L"No longer listed", L"1.0", L"", 0, 0, ""},
  };
  MarkInstalled(loaded, installed);
  catalog.InstallLoaded(std::move(loaded));

  struct Expect {
    int list;
    const char* id;
    AppState state;
    const wchar_t* installedVersion;
  } expected[] = {
      {0, "same", AppState::Installed, L"2.0.0"},   {6, "same", AppState::Installed, L"2.0.0"},
      {6, "newer", AppState::Updatable, L"1.9"},    {6, "fresh", AppState::Idle, L""},
      {8, "respelt", AppState::Updatable, L"3"},
  };
  for (const Expect& e : expected) {
    std::int32_t position = 0;
    AppInstallItem item;
    ASSERT_TRUE(catalog.FindApp(e.list, e.id, position, item)) << e.id;
    EXPECT_EQ(item.state, static_cast<std::int32_t>(e.state)) << e.id << " in list " << e.list;
    EXPECT_EQ(item.installedVersion, e.installedVersion) << e.id;
  }
  // What the catalog no longer lists gets no row.
  std::int32_t position = 0;
  AppInstallItem item;
  for (int list = 0; list < kCategoryCount; ++list) EXPECT_FALSE(catalog.FindApp(list, "gone", position, item));
}

}  // namespace
}  // namespace tessaly
