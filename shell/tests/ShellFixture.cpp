/*
 * Builds the world a window test runs in and drives the window from the test's own thread. SetUp
 * prepares a fresh folder, the host, the dialog hook and the services; StartService then points
 * the client libraries at a running service, and OpenWindow creates the window over both. Waits on
 * the window go through Until, which keeps events moving while it polls. The row helpers find a
 * row by id through RowPosition, while reports and opened files are read back from outside the
 * window.
 */
#include "shell/tests/ShellFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <fstream>
#include <sstream>
#include <thread>

#include "catalogclient/Settings.h"
#include "catalogclient/Tessnet.h"
#include "engine/LiveLibraries.h"
#include "platform/Paths.h"
#include "service/tests/ParseJson.h"
#include "shell/LiveClients.h"
#include "toolkit/soui/SControls.h"
#include "usagereport/Settings.h"
#include "usagereport/Tesspulse.h"

namespace tessaly::shell_test {

// Each call discards the previous table under `dir`. Numbering starts at 100, so two executables
// become entries 100 and 101.
fs::path MakeProcRoot(const fs::path& dir, const std::vector<std::string>& executables, const std::vector<uid_t>& users) {
  const fs::path root = dir / "proc";
  fs::remove_all(root);
  fs::create_directories(root);
  int pid = 100;
  for (size_t i = 0; i < executables.size(); ++i) {
    const fs::path entry = root / std::to_string(pid++);
    fs::create_directories(entry);
    // The link's target need not exist; only its text matters.
    fs::create_symlink(executables[i], entry / "exe");
    // Real, effective, saved and file-system user, as the kernel writes them.
    const uid_t uid = i < users.size() ? users[i] : getuid();
    // With uid 1000 the line reads 1000, 1001, 1000, 1000, so a reader that takes the effective
    // user instead of the real one gets a different answer.
    std::ofstream(entry / "status") << "Name:\tTessaly\nUmask:\t0022\nUid:\t" << uid << "\t" << uid + 1 << "\t" << uid
                                    << "\t" << uid << "\nGid:\t0\t0\t0\t0\n";
  }
  return root;
}

void ShellTest::SetUp() {
  // Qt reads this when its application object is constructed, so it is set ahead of everything
  // else.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TESSALY_SAMPLE_SECONDS", "0.3", 1);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Suite and test name together keep one test's files apart from another's.
  dir = service::testing::FreshDir(std::string("shell-") + info->test_suite_name() + "-" + info->name());
  setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  host = std::make_unique<CShellHost>(platform::ExecutablePath().parent_path());
  ASSERT_TRUE(host->Start());
  SOUI::SetModalHook([this](SOUI::SHostDialog* dialog) {
    // A dialog with a "msgtext" control counts as a message box and never reaches onDialog, even
    // when that is set.
    if (SOUI::SWindow* text = dialog->FindChildByName(L"msgtext")) {
      messages.push_back(text->GetWindowText());
      int answer = IDOK;
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
      dialog->EndDialog(answer);
    } else if (onDialog) {
      onDialog(dialog);
    } else {
      // A dialog no test expected is cancelled, so its modal loop cannot hold up the run.
      dialog->EndDialog(IDCANCEL);
    }
  });

  const fs::path opener = dir / "opener";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir / "opened.txt").string() << "'\n";
  }
  // A newly written file has no execute permission. The block above has already closed the script,
  // which flushes it and lets it be executed.
  chmod(opener.c_str(), 0755);

  BindLiveClients(services);
  // The single entry stands for the program itself, so the instance check finds no other copy.
  services.procRoot = MakeProcRoot(dir, {"/opt/tessaly/Tessaly"});
  services.now = [] { return std::int64_t{1766275200}; };
  services.pickFolder = [this](HWND, std::wstring* path) {
    if (picks.empty()) return false;
    *path = picks.front();
    picks.pop_front();
    return true;
  };
  settings.SetInstallFolder((dir / "inst").wstring());
  BindWorld(&Image_DownLoad, dir / "prog");
  EngineContext& engine = services.engine;
  BindLiveLibraries(engine);
  engine.timing.install = 50ms;
  engine.timing.pump = 20ms;
}

// Runs from the window outwards: the window and its abandoned steps go before the catalog, and the
// host goes after both.
void ShellTest::TearDown() {
  CloseWindow();
  // A step the window left behind reads the store and the client until it ends.
  WaitForAbandonedSteps();
  SOUI::SetModalHook(nullptr);
  catalog.reset();
  // processEvents leaves deferred deletions pending, so they are delivered explicitly while the
  // host still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  host.reset();
  // Both libraries keep their settings outside the fixture, so the defaults are put back for the
  // next test.
  tessnet::ReplaceSettings(tessnet::DefaultSettings());
  tesspulse::ReplaceSettings(tesspulse::DefaultSettings());
  service.reset();
  fs::remove_all(dir);
}

void ShellTest::StartService(const std::vector<std::string>& extra) {
  service = std::make_unique<service::testing::ServiceProcess>(service::testing::SampleDir(), extra);
  // A failed ASSERT leaves only this function: the test itself goes on, with the libraries still
  // on their former settings.
  ASSERT_TRUE(service->started());
  MendNetwork();
  tesspulse::Settings pulse = tesspulse::DefaultSettings();
  pulse.toolUrl = service->tool();
  pulse.opener = (dir / "opener").string();
  tesspulse::ReplaceSettings(pulse);
}

// Needs a started service. Call it again after replacing `service`, because the new process has
// its own addresses; it also undoes BreakNetwork.
void ShellTest::MendNetwork() {
  tessnet::ReplaceSettings(tessnet::SettingsFor(service->catalog(), service->tool()));
}

void ShellTest::BreakNetwork(bool catalogToo) {
  // Starts from the current settings, so whatever is not overwritten below still points at the
  // running service.
  tessnet::Settings net = tessnet::CurrentSettings();
  // Port 1 on loopback refuses at once.
  net.probeUrl = "https://127.0.0.1:1/";
  if (catalogToo) net.catalogUrl = "https://127.0.0.1:1";
  tessnet::ReplaceSettings(net);
}

void ShellTest::OpenWindow() {
  window = std::make_unique<CMainWnd>(services);
  ASSERT_NE(window->Create(nullptr, 0, 0, 0, 0), nullptr);
  window->SendMessage(WM_INITDIALOG, 0, 0);
  // Initialisation may already have ended the window, which then must not be shown.
  if (!window->EndedEarly()) window->ShowWindow(SW_SHOWNORMAL);
  WaitForNetworkSteps();
}

void ShellTest::FinishStart() {
  window->FinishStart();
  WaitForNetworkSteps();
}

void ShellTest::WaitForNetworkSteps() {
  ASSERT_TRUE(Until([&] { return !window->NetworkStepRunning(); }));
}

bool ShellTest::ClickRefresh() {
  const bool clicked = window->ClickByName(L"app_install_text_net_error_2");
  WaitForNetworkSteps();
  return clicked;
}

void ShellTest::OpenWindowBeforeItsNetworkSteps() {
  window = std::make_unique<CMainWnd>(services);
  ASSERT_NE(window->Create(nullptr, 0, 0, 0, 0), nullptr);
  // Must come before WM_INITDIALOG, whose handling would otherwise begin the network steps.
  window->SetNetworkAfterFirstFrame(true);
  window->SendMessage(WM_INITDIALOG, 0, 0);
}

// Does nothing without a window, so a test may close it midway and TearDown can still call this.
void ShellTest::CloseWindow() {
  if (!window) return;
  window->DestroyWindow();
  window.reset();
  // Drains a WM_QUIT the window posted, so the next loop does not end at once.
  QCoreApplication::processEvents();
  if (auto* app = SOUI::SApplication::getSingletonPtr()) {
    // Posting a quit first guarantees that Run returns even if the window posted none.
    app->PostQuit(0);
    app->Run(nullptr);
  }
}

void ShellTest::Pump() {
  QCoreApplication::processEvents();
  if (window) window->PumpUiEvents();
}

// Pumps before each check and checks before looking at the clock, so `done` is tried at least once
// however short the limit.
bool ShellTest::Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// RequestPage only queues the change; the pump applies it before the caller looks at the page.
void ShellTest::ChooseCategory(int page) {
  window->RequestPage(page);
  Pump();
}

void ShellTest::TypeSearch(const std::wstring& text) {
  SOUI::SWindow* edit = window->FindChildByName(L"edit_input_1");
  ASSERT_NE(edit, nullptr);
  edit->SetWindowText(text.c_str());
}

int ShellTest::CurrentTab() {
  SOUI::STabCtrl* pages = window->Pages();
  return pages ? pages->GetCurSel() : -1;
}

// Gives -1 for a missing list, an unknown id or an adapter of neither type.
int ShellTest::RowPosition(int slot, const std::string& id) {
  SOUI::SListView* list = window->List(slot);
  if (!list) return -1;
  std::vector<AppInstallItem> rows;
  if (auto* adapter = dynamic_cast<AppInstallTableInfoAdapter*>(list->GetAdapter())) rows = adapter->Rows();
  if (auto* adapter = dynamic_cast<AppInstallDesTableAdapter*>(list->GetAdapter())) rows = adapter->Rows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i]->id == id) return static_cast<int>(i);
  return -1;
}

// The pointer leads into the adapter's rows, so look the row up again after pumping rather than
// keeping it. It is null when the row is not found.
const AppInstallItem* ShellTest::AdapterRow(int slot, const std::string& id) {
  const int position = RowPosition(slot, id);
  if (position < 0) return nullptr;
  SOUI::SListView* list = window->List(slot);
  if (auto* adapter = dynamic_cast<AppInstallTableInfoAdapter*>(list->GetAdapter()))
    return &adapter->Rows()[static_cast<size_t>(position)];
  if (auto* adapter = dynamic_cast<AppInstallDesTableAdapter*>(list->GetAdapter()))
    return &adapter->Rows()[static_cast<size_t>(position)];
  return nullptr;
}

SOUI::SWindow* ShellTest::RowPanel(int slot, const std::string& id) {
  const int position = RowPosition(slot, id);
  SOUI::SListView* list = window->List(slot);
  if (position < 0 || !list) return nullptr;
  // Brings the row into view before asking for its panel, so even a read-only query can scroll the
  // list.
  list->EnsureVisible(position);
  return list->GetPanel(position);
}

int ShellTest::RowStatePage(int slot, const std::string& id) {
  SOUI::SWindow* panel = RowPanel(slot, id);
  auto* tab = panel ? panel->FindChildByName2<SOUI::STabCtrl>(L"tab_app_install_item") : nullptr;
  return tab ? tab->GetCurSel() : -1;
}

// A missing row or control also gives empty text, so an empty result does not prove the control is
// there.
std::wstring ShellTest::RowText(int slot, const std::string& id, const wchar_t* control) {
  SOUI::SWindow* panel = RowPanel(slot, id);
  SOUI::SWindow* w = panel ? panel->FindChildByName(control) : nullptr;
  return w ? w->GetWindowText() : L"";
}

bool ShellTest::ClickInRow(int slot, const std::string& id, const wchar_t* control) {
  SOUI::SWindow* panel = RowPanel(slot, id);
  SOUI::SWindow* w = panel ? panel->FindChildByName(control) : nullptr;
  return w && window->SimulateClick(w);
}

std::vector<LoggedReport> ShellTest::Reports(size_t atLeast) {
  std::vector<LoggedReport> out;
  if (!service) return out;
  for (const std::string& line : service->Reports(atLeast)) {
    const Json::Value entry = service::testing::Parse(line);
    LoggedReport report{entry["path"].asString(), Json::Value(), entry["parts"]};
    // The body is logged as a string that itself holds JSON, hence the second parse; without one,
    // `body` stays null.
    if (entry.isMember("body")) report.body = service::testing::Parse(entry["body"].asString());
    out.push_back(report);
  }
  return out;
}

// `atLeast` counts only reports to `path`. It retries up to 300 times with 10 ms pauses, about 3 s
// plus reading time, then returns what it has, so callers must check the size. The UI is not
// pumped meanwhile.
std::vector<LoggedReport> ShellTest::ReportsTo(const std::string& path, size_t atLeast) {
  std::vector<LoggedReport> out;
  for (int attempt = 0; attempt < 300; ++attempt) {
    out.clear();
    for (LoggedReport& r : Reports())
      if (r.path == path) out.push_back(r);
    if (out.size() >= atLeast) break;
    std::this_thread::sleep_for(10ms);
  }
  return out;
}

// The opener is a separate process that may write late, so the file is reread until enough lines
// appear. A file not yet created counts as no lines.
std::vector<std::string> ShellTest::Opened(size_t atLeast) {
  std::vector<std::string> lines;
  for (int attempt = 0; attempt < 300; ++attempt) {
    lines.clear();
    std::ifstream in(dir / "opened.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= atLeast) break;
    std::this_thread::sleep_for(10ms);
  }
  return lines;
}

}  // namespace tessaly::shell_test
