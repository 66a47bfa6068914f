// The installed software page: which applications it lists and how, its update buttons, and the
// history with its outcomes and logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/MySoftwareAdapter.h"
#include "views/tests/AdaptersFixture.h"

namespace tessaly::views_test {

using namespace SOUI;

namespace {

constexpr int kMySoftwarePage = 21;

InstallAttempt Attempt(const std::string& id, InstallOutcome outcome, int status, std::int64_t endedAt,
                       const std::string& log) {
  InstallAttempt a;
  a.id = id;
  a.name = L"应用 " + std::wstring(id.begin(), id.end());
  a.version = L"1.0";
  a.startedAt = endedAt - 1000;
  a.endedAt = endedAt;
  a.outcome = outcome;
  a.status = status;
  a.logFile = log;
  return a;
}

}  // namespace

class MySoftwareTest : public AdaptersFixture {
 protected:
  void SetUp() override {
    AdaptersFixture::SetUp();
    BindAll();
  }

  // Writes a state (and installed version) into every list's copy, as the engine does.
  void SetEverywhere(const std::string& id, AppState state, const std::wstring& installedVersion = L"") {
    for (int list = 0; list < kCategoryCount; ++list) {
      std::int32_t position = 0;
      AppInstallItem item;
      if (!Store().FindApp(list, id, position, item)) continue;
      item.state = static_cast<std::int32_t>(state);
      item.installedVersion = installedVersion;
      ASSERT_TRUE(Store().UpdateApp(list, id, item));
    }
  }

  // a1 updatable (recorded at 0.9), a3 installed in this run, a2 recorded but its reinstall
  // failed, and one the catalog no longer lists.
  std::vector<InstalledRow> SampleRows() {
    SetEverywhere("a1", AppState::Updatable, L"0.9");
    SetEverywhere("a3", AppState::Installed);
    SetEverywhere("a2", AppState::InstallFailed);
    const std::vector<InstalledApp> recorded = {
        {"gone", L"已下架的工具", L"2.0", L"", 0, 0, ""},
        {"a1", L"应用 a1 旧名", L"0.9", L"", 0, 0, ""},
        {"a2", L"应用 a2", L"1.a2", L"", 0, 0, ""},
    };
    return InstalledRows(Store(), recorded);
  }
};

TEST_F(MySoftwareTest, ListsInstalledUpdatableAndUnlistedOnceEach) {
  const std::vector<InstalledRow> rows = SampleRows();
  struct Expect {
    const char* id;
    bool listed;
    int homeCategory, category;
    const wchar_t* name;
    const wchar_t* version;
    const wchar_t* state;
  } expected[] = {
      // Catalog order, the first copy's place (a1 and a3 are on 推荐安装 first), the catalog's name.
      {"a1", true, 6, 0, L"应用 a1", L"版本:0.9，可更新至 1.a1", L"已安装"},
      {"a3", true, -1, 0, L"应用 a3", L"版本:1.a3", L"已安装"},
      {"a2", true, 6, 6, L"应用 a2", L"版本:1.a2", L"安装失败"},
      // What the catalog no longer lists keeps its recorded name and version.
      {"gone", false, -1, -1, L"已下架的工具", L"版本:2.0", L"已安装"},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(rows[i].id, expected[i].id);
    EXPECT_EQ(rows[i].listed, expected[i].listed);
    if (expected[i].listed) {
      EXPECT_EQ(rows[i].homeCategory, expected[i].homeCategory);
      EXPECT_EQ(rows[i].category, expected[i].category);
    }
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(InstalledVersionText(rows[i]), expected[i].version);
    EXPECT_EQ(InstalledStateText(rows[i]), expected[i].state);
  }
  // Nothing installed and nothing recorded: an empty page.
  SetEverywhere("a1", AppState::Idle);
  SetEverywhere("a2", AppState::Idle);
  SetEverywhere("a3", AppState::Idle);
  EXPECT_TRUE(InstalledRows(Store(), {}).empty());
}

// Updated in this run: the row says the catalog's version, not the one recorded before.
TEST_F(MySoftwareTest, AnUpdateDoneNowShowsTheCatalogsVersion) {
  std::vector<InstalledRow> rows = SampleRows();
  auto* adapter = new MySoftwareAdapter(&owner_);
  adapter->SetRows(rows);
  AppInstallItem a1 = Record(0, "a1");
  a1.state = static_cast<std::int32_t>(AppState::Installed);
  adapter->UpdateRow(a1);
  EXPECT_EQ(InstalledVersionText(adapter->Rows()[0]), L"版本:1.a1");
  adapter->Release();
}

TEST_F(MySoftwareTest, UpdateButtonsAndHistoryRowsOnThePage) {
  auto* installed = new MySoftwareAdapter(&owner_);
  installed->SetRows(SampleRows());
  auto* list = MainHost().FindChildByName2<SListView>(L"lv_my_software");
  ASSERT_NE(list, nullptr);
  list->SetAdapter(installed);
  installed->Release();
  std::vector<std::string> opened;
  auto* history = new InstallHistoryAdapter([&](const std::string& log) { opened.push_back(log); });
  history->SetRows({Attempt("a1", InstallOutcome::Succeeded, 0, 1767225600000, "/logs/a1.log"),
                    Attempt("a2", InstallOutcome::ExitStatus, 3, 1767225540000, "/logs/a2 失败.log"),
                    Attempt("a3", InstallOutcome::Running, 0, 0, "")});
  auto* historyList = MainHost().FindChildByName2<SListView>(L"lv_my_history");
  ASSERT_NE(historyList, nullptr);
  historyList->SetAdapter(history);
  history->Release();
  ShowPage(kMySoftwarePage);

  // Only the updatable row offers 更新; it asks for the ordinary install of its store copy.
  const auto statePage = [&](int row) {
    return list->GetPanel(row)->FindChildByName2<STabCtrl>(L"tab_my_software_item")->GetCurSel();
  };
  EXPECT_EQ(statePage(0), 1);
  for (int row : {1, 2, 3}) EXPECT_EQ(statePage(row), 0) << row;
  EXPECT_EQ(list->GetPanel(3)->FindChildByName(L"my_software_text_state")->GetWindowText(), L"已安装");
  ASSERT_TRUE(MainHost().SimulateClick(list->GetPanel(0)->FindChildByName(L"my_software_btn_update")));
  EXPECT_EQ(owner_.requests, (std::vector<Request>{{"install", 6, 0, "a1"}}));

  // The history reads newest first as given; a row opens its own log, one without a log nothing.
  SItemPanel* second = historyList->GetPanel(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->FindChildByName(L"my_history_time")->GetWindowText(), L"2025-12-31 23:59");
  EXPECT_EQ(second->FindChildByName(L"my_history_name")->GetWindowText(), L"应用 a2");
  EXPECT_EQ(second->FindChildByName(L"my_history_version")->GetWindowText(), L"1.0");
  EXPECT_EQ(second->FindChildByName(L"my_history_outcome")->GetWindowText(), L"安装失败 退出码 3");
  ASSERT_TRUE(MainHost().SimulateClick(second->FindChildByName(L"my_history_item_btn")));
  EXPECT_EQ(historyList->GetPanel(2)->FindChildByName(L"my_history_time")->GetWindowText(), L"");
  MainHost().SimulateClick(historyList->GetPanel(2)->FindChildByName(L"my_history_item_btn"));
  EXPECT_EQ(opened, std::vector<std::string>{"/logs/a2 失败.log"});
}

TEST(InstallOutcomes, InAFewWords) {
  struct Row {
    InstallOutcome outcome;
    int status;
    const wchar_t* text;
  } rows[] = {
      {InstallOutcome::Succeeded, 0, L"安装成功"},        {InstallOutcome::ExitStatus, 3, L"安装失败 退出码 3"},
      {InstallOutcome::ExitStatus, 255, L"安装失败 退出码 255"}, {InstallOutcome::Signal, 9, L"安装失败 信号 9"},
      {InstallOutcome::NotStarted, 0, L"安装失败 无法启动"}, {InstallOutcome::Refused, 0, L"安装失败 已拒绝"},
      {InstallOutcome::TimedOut, 0, L"安装失败 已超时"},   {InstallOutcome::Cancelled, 0, L"已取消"},
      {InstallOutcome::Running, 0, L"未完成"},
  };
  for (const Row& row : rows) {
    InstallAttempt a;
    a.outcome = row.outcome;
    a.status = row.status;
    EXPECT_EQ(OutcomeText(a), row.text) << static_cast<int>(row.outcome);
  }
}

}  // namespace tessaly::views_test
