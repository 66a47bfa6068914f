// What the window does with what an earlier run left: the settings at start and at every 确定,
// the installed and updatable applications at load, the installed software page with its
// history, and 全部更新; against an in-memory stand-in for the per-user database.
#include <mutex>
#include <optional>

#include <json/json.h>

#include <fstream>

#include "catalogclient/Tessnet.h"
#include "platform/Process.h"
#include "state/StateDb.h"
#include "shell/tests/ShellFixture.h"
#include "toolkit/soui/SControls.h"
#include "views/MySoftwareAdapter.h"

namespace tessaly::shell_test {
namespace {

constexpr int kReinstallPage = 1;
constexpr int kUpdatePage = 7;

// Holds what the database would; every call may come from any thread.
class FakeMemory : public IInstallHistory, public ISettingsStore {
 public:
  std::int64_t BeginAttempt(const InstallAttempt& attempt) override {
    std::lock_guard guard(lock_);
    history_.insert(history_.begin(), attempt);
    return static_cast<std::int64_t>(history_.size());
  }
  bool EndAttempt(std::int64_t, const InstallAttempt&) override { return true; }
  std::vector<InstalledApp> InstalledApps() const override {
    std::lock_guard guard(lock_);
    ++installedReads_;
    return installed_;
  }
  std::vector<InstallAttempt> History(std::size_t limit) const override {
    std::lock_guard guard(lock_);
    return {history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(std::min(limit, history_.size()))};
  }
  std::optional<StoredSettings> LoadSettings() const override {
    std::lock_guard guard(lock_);
    return settings_;
  }
  bool SaveSettings(const StoredSettings& settings) override {
    std::lock_guard guard(lock_);
    settings_ = settings;
    ++saves_;
    return true;
  }

  void Installed(std::vector<InstalledApp> apps) { installed_ = std::move(apps); }
  void Settings(StoredSettings s) { settings_ = s; }
  int InstalledReads() const {
    std::lock_guard guard(lock_);
    return installedReads_;
  }
  int Saves() const {
    std::lock_guard guard(lock_);
    return saves_;
  }
  std::optional<StoredSettings> Saved() const { return LoadSettings(); }

 private:
  mutable std::mutex lock_;  // guards everything below
  std::vector<InstalledApp> installed_;
  std::vector<InstallAttempt> history_;
  std::optional<StoredSettings> settings_;
  mutable int installedReads_ = 0;
  int saves_ = 0;
};

class Remembered : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    services.history = &memory;
    services.settingsStore = &memory;
    services.openFile = [opener = (dir / "opener").string()](const std::string& file) {
      return platform::SpawnDetached({opener, file});
    };
  }

  InstallAttempt Attempt(const std::string& id, const std::wstring& name, InstallOutcome outcome, int status,
                         const std::string& log) {
    InstallAttempt a;
    a.id = id;
    a.name = name;
    a.version = L"9.0.2";
    a.startedAt = 1767225600000;
    a.endedAt = 1767225660000;
    a.outcome = outcome;
    a.status = status;
    a.logFile = log;
    return a;
  }

  SOUI::SListView* ListNamed(const wchar_t* name) { return window->FindChildByName2<SOUI::SListView>(name); }

  FakeMemory memory;
};

TEST_F(Remembered, SettingsHoldFromTheStartAndEveryOkSavesThem) {
  const fs::path download = dir / "chosen" / "Download";
  fs::create_directories(download);
  memory.Settings({L"/srv/apps", download.wstring(), false});
  StartService();
  OpenWindow();
  // The catalog's loading came in between and left the remembered download folder.
  ASSERT_TRUE(window->CatalogLoaded());
  EXPECT_EQ(settings.InstallFolder(), L"/srv/apps");
  EXPECT_EQ(settings.DownloadFolder(), download.wstring());
  EXPECT_FALSE(settings.DeletePackage());

  // 确定 saves, changed or not; the other ways out save nothing.
  const struct {
    std::vector<const wchar_t*> clicks;
    int saves;
    bool deletePackage;
  } cases[] = {
      {{L"btn_popwnd_set_ok"}, 1, false},
      {{L"radio_popwnd_set_delete", L"btn_popwnd_set_cancle"}, 1, false},
      {{L"radio_popwnd_set_delete", L"btn_popwnd_set_ok"}, 2, true},
      {{L"btn_popwnd_set_ok"}, 3, true},
  };
  for (const auto& c : cases) {
    onDialog = [&](SOUI::SHostDialog* dialog) {
      for (const wchar_t* click : c.clicks) EXPECT_TRUE(dialog->ClickByName(click));
    };
    ASSERT_TRUE(window->ClickByName(L"btn_more"));
    EXPECT_EQ(memory.Saves(), c.saves);
    const std::optional<StoredSettings> saved = memory.Saved();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->installFolder, L"/srv/apps");
    EXPECT_EQ(saved->downloadFolder, download.wstring());
    EXPECT_EQ(saved->deletePackage, c.deletePackage);
  }
}

TEST_F(Remembered, NothingSavedKeepsTheStartValues) {
  StartService();
  OpenWindow();
  EXPECT_EQ(settings.InstallFolder(), (dir / "inst").wstring());
  EXPECT_EQ(settings.DownloadFolder(), (dir / "prog" / "Download").wstring());
  EXPECT_TRUE(settings.DeletePackage());
}

// 星河音乐 was installed at the catalog's version, 青柠视频 at an older one, and one application
// the catalog no longer lists; the window shows each, and 全部更新 brings 青柠视频 up to date.
TEST_F(Remembered, InstalledAndUpdatableAfterARestartThenUpdateAll) {
  memory.Installed({{"1001", L"星河音乐", L"5.2.1", L"", 0, 0, ""},
                    {"1002", L"青柠视频", L"9.0.2", L"", 0, 0, ""},
                    {"9999", L"已下架的工具", L"1.0", L"", 0, 0, ""}});
  memory.BeginAttempt(Attempt("1002", L"青柠视频", InstallOutcome::ExitStatus, 3, (dir / "logs" / "1002 失败.log").string()));
  memory.BeginAttempt(Attempt("1002", L"青柠视频", InstallOutcome::Succeeded, 0, (dir / "logs" / "1002.log").string()));
  StartService({"--rate", "1m"});
  OpenWindow();
  ASSERT_TRUE(window->CatalogLoaded());
  EXPECT_EQ(memory.InstalledReads(), 1) << "read once, by the loading";

  // Both lists that show 星河音乐 offer 重新安装; 青柠视频's row offers 更新 where 安装 sits.
  EXPECT_EQ(RowStatePage(0, "1001"), kReinstallPage);
  ChooseCategory(1);
  EXPECT_EQ(RowStatePage(1, "1001"), kReinstallPage);
  EXPECT_EQ(AdapterRow(1, "1002")->state, static_cast<int>(AppState::Updatable));
  EXPECT_EQ(RowStatePage(1, "1002"), kUpdatePage);
  EXPECT_EQ(RowText(1, "1002", L"app_install_item_btn_update"), L"更新");
  EXPECT_EQ(RowStatePage(1, "1003"), 0);

  // The detail page names both versions.
  ASSERT_TRUE(window->OpenDetails(1, 1, "1002"));
  EXPECT_EQ(RowText(kDetailSlot, "1002", L"app_table_des_version"), L"版本:9.0.3");
  EXPECT_EQ(RowText(kDetailSlot, "1002", L"app_table_des_installed_version"), L"已安装版本:9.0.2，可更新");

  // The entry below the column opens the page: installed, updatable and unlisted, and the history.
  ASSERT_TRUE(window->ClickByName(L"btn_my_software"));
  EXPECT_EQ(CurrentTab(), 21);
  auto* installed = dynamic_cast<MySoftwareAdapter*>(ListNamed(L"lv_my_software")->GetAdapter());
  ASSERT_NE(installed, nullptr);
  std::vector<std::string> ids;
  for (const InstalledRow& row : installed->Rows()) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1001", "1002", "9999"}));
  EXPECT_EQ(InstalledVersionText(installed->Rows()[1]), L"版本:9.0.2，可更新至 9.0.3");
  SOUI::SListView* history = ListNamed(L"lv_my_history");
  ASSERT_EQ(history->GetAdapter()->getCount(), 2);
  window->EnsureLayout();
  SOUI::SWindow* newest = history->GetPanel(0);
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->FindChildByName(L"my_history_outcome")->GetWindowText(), L"安装成功");
  EXPECT_EQ(history->GetPanel(1)->FindChildByName(L"my_history_outcome")->GetWindowText(), L"安装失败 退出码 3");
  ASSERT_TRUE(window->SimulateClick(history->GetPanel(1)->FindChildByName(L"my_history_item_btn")));
  EXPECT_EQ(Opened(1), std::vector<std::string>{(dir / "logs" / "1002 失败.log").string()});

  // 全部更新: the ordinary download and install of every updatable application, reported once;
  // usable while an update is offered.
  SOUI::SWindow* updateAll = window->FindChildByName(L"app_install_btn_update_all");
  EXPECT_FALSE(updateAll->IsDisabled());
  ASSERT_TRUE(window->ClickByName(L"app_install_btn_update_all"));
  ASSERT_TRUE(Until([&] { return AdapterRow(1, "1002")->state == static_cast<int>(AppState::Installed); }, 120s));
  EXPECT_EQ(AdapterRow(1, "1001")->state, static_cast<int>(AppState::Installed)) << "nothing else ran";
  EXPECT_EQ(installed->Rows()[1].state, static_cast<int>(AppState::Installed));
  EXPECT_EQ(InstalledVersionText(installed->Rows()[1]), L"版本:9.0.3");
  EXPECT_TRUE(updateAll->IsDisabled());
  window->FlushReports();
  const auto checked = ReportsTo("/soft/kovani/checked", 1);
  ASSERT_EQ(checked.size(), 1u);
  ASSERT_EQ(checked[0].body["data"].size(), 1u);
  EXPECT_EQ(checked[0].body["data"][0].asString(), "1002");
}

// The whole road through the user's database: an install, a restart that shows it installed,
// a newer version in the catalog that shows it updatable, and 全部更新.
TEST_F(Remembered, InstallRestartUpdatableAndUpdateAllThroughTheDatabase) {
  const fs::path file = dir / "state" / "tessaly" / "tessaly.db";
  auto db = std::make_unique<CStateDb>(file);
  ASSERT_EQ(db->HowOpened(), CStateDb::Opened::File);
  const auto useDb = [&] {
    services.history = db.get();
    services.settingsStore = db.get();
    services.engine.history = db.get();
    services.engine.installLogFolder = dir / "logs";
  };
  useDb();
  // A new run: nothing of the last one but the database on disk (and the packages' folder).
  const auto restart = [&] {
    CloseWindow();
    WaitForAbandonedSteps();
    BindWorld(&Image_DownLoad, dir / "prog");
    db = std::make_unique<CStateDb>(file);
    useDb();
  };
  StartService({"--rate", "1m"});

  // First run: 青柠视频 installed from its row.
  OpenWindow();
  ChooseCategory(1);
  ASSERT_TRUE(ClickInRow(1, "1002", L"app_install_item_btn_st"));
  ASSERT_TRUE(Until([&] { return AdapterRow(1, "1002")->state == static_cast<int>(AppState::Installed); }, 120s));
  ASSERT_TRUE(Until([&] { return !db->InstalledApps().empty(); }, 10s));

  // Second run: the row says installed, at the catalog's version.
  restart();
  OpenWindow();
  ChooseCategory(1);
  EXPECT_EQ(AdapterRow(1, "1002")->state, static_cast<int>(AppState::Installed));
  EXPECT_EQ(RowStatePage(1, "1002"), kReinstallPage);
  EXPECT_EQ(AdapterRow(1, "1002")->installedVersion, L"9.0.3");
  EXPECT_EQ(AdapterRow(1, "1003")->state, static_cast<int>(AppState::Idle));

  // The catalog raises 青柠视频 to 9.1.0 (the same packages behind it).
  const fs::path raised = dir / "raised";
  fs::create_directories(raised);
  fs::copy(service::testing::SampleDir() / "files", raised / "files",
           fs::copy_options::recursive | fs::copy_options::create_hard_links);
  Json::Value catalogJson;
  {
    std::ifstream in(service::testing::SampleDir() / "catalog.json");
    in >> catalogJson;
  }
  for (Json::Value& app : catalogJson["data"])
    if (app["id"].asString() == "1002") app["version"] = "9.1.0";
  std::ofstream(raised / "catalog.json") << catalogJson;
  service = std::make_unique<service::testing::ServiceProcess>(raised, std::vector<std::string>{"--rate", "1m"});
  ASSERT_TRUE(service->started());
  MendNetwork();

  restart();
  OpenWindow();
  ChooseCategory(1);
  EXPECT_EQ(AdapterRow(1, "1002")->state, static_cast<int>(AppState::Updatable));
  EXPECT_EQ(RowStatePage(1, "1002"), kUpdatePage);
  ASSERT_TRUE(window->ClickByName(L"btn_my_software"));
  ASSERT_TRUE(window->ClickByName(L"app_install_btn_update_all"));
  ASSERT_TRUE(Until([&] { return AdapterRow(1, "1002")->state == static_cast<int>(AppState::Installed); }, 120s));
  ASSERT_TRUE(Until([&] {
    const std::vector<InstalledApp> apps = db->InstalledApps();
    return apps.size() == 1 && apps[0].version == L"9.1.0";
  }, 10s));
  // Both attempts are in the history, newest first, each with its log.
  const std::vector<InstallAttempt> history = db->History(10);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].version, L"9.1.0");
  EXPECT_EQ(history[1].version, L"9.0.3");
  for (const InstallAttempt& a : history) {
    EXPECT_EQ(a.outcome, InstallOutcome::Succeeded);
    EXPECT_FALSE(a.logFile.empty());
  }
}

// 一键安装 takes a ticked updatable row like any other.
TEST_F(Remembered, OneClickTakesTickedUpdatableRows) {
  memory.Installed({{"1002", L"青柠视频", L"9.0.2", L"", 0, 0, ""}});
  StartService({"--rate", "1m"});
  OpenWindow();
  ChooseCategory(1);
  ASSERT_EQ(RowStatePage(1, "1002"), kUpdatePage);
  ASSERT_TRUE(ClickInRow(1, "1002", L"item_checkbox"));
  ASSERT_TRUE(window->ClickByName(L"app_install_btn_auto_1"));
  EXPECT_TRUE(messages.empty());
  ASSERT_TRUE(Until([&] { return AdapterRow(1, "1002")->state == static_cast<int>(AppState::Installed); }, 120s));
  EXPECT_EQ(RowStatePage(1, "1002"), kReinstallPage);
}

}  // namespace
}  // namespace tessaly::shell_test
