// The real main window, engine and client libraries against tessaly-catalogd on ephemeral
// ports with the sample catalog, on Qt's offscreen platform. Dialogs and message boxes are
// answered by the modal hook; the opener and the folder picker are recorders.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/AppCatalog.h"
#include "service/tests/ServiceHarness.h"
#include "shell/Host.h"
#include "shell/MainWnd.h"
#include "shell/ShellServices.h"
#include "shell/StepWorker.h"
#include "shell/tests/ShellWorld.h"

namespace tessaly::shell_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One report the service logged: its path and its body (or form parts) as JSON.
struct LoggedReport {
  std::string path;
  Json::Value body;
  Json::Value parts;
};

// A fake process table: one entry per executable path, run by the user of the same place in
// `users` (this process's real user where none is given); each effective user is one higher.
fs::path MakeProcRoot(const fs::path& dir, const std::vector<std::string>& executables,
                      const std::vector<uid_t>& users = {});

class ShellTest : public ::testing::Test, protected ShellWorld {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the service with extra options and points both libraries at it.
  void StartService(const std::vector<std::string>& extra = {});
  // Points the probe (and the catalog, if asked) at an address that refuses connections.
  void BreakNetwork(bool catalogToo = false);
  void MendNetwork();
  // Creates the main window, runs its initialisation and waits for its network steps.
  void OpenWindow();
  // Creates the main window and runs its initialisation up to the first frame: the network
  // steps wait for FinishStart.
  void OpenWindowBeforeItsNetworkSteps();
  // Begins the network steps and waits for them.
  void FinishStart();
  void WaitForNetworkSteps();
  // Clicks the refresh link of the network-error page and waits for what it began.
  bool ClickRefresh();
  void CloseWindow();

  // Runs the event loop and the UI pump until `done` or the limit; the engine works in real time.
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s);
  void Pump();
  // Posts a category click and applies it.
  void ChooseCategory(int page);
  void TypeSearch(const std::wstring& text);

  int CurrentTab();
  // The row of `id` in list slot `slot`: its record in the adapter and its state page.
  const AppInstallItem* AdapterRow(int slot, const std::string& id);
  int RowPosition(int slot, const std::string& id);
  SOUI::SWindow* RowPanel(int slot, const std::string& id);
  // The state page shown by the row's "tab_app_install_item", -1 without a panel.
  int RowStatePage(int slot, const std::string& id);
  std::wstring RowText(int slot, const std::string& id, const wchar_t* control);
  bool ClickInRow(int slot, const std::string& id, const wchar_t* control);

  std::vector<LoggedReport> Reports(size_t atLeast = 0);
  std::vector<LoggedReport> ReportsTo(const std::string& path, size_t atLeast = 0);
  // Lines the recording opener wrote.
  std::vector<std::string> Opened(size_t atLeast = 0);

  // Every message box shown, by text.
  std::vector<std::wstring> messages;
  // Answers for the next message boxes (IDOK when none is left).
  std::deque<int> answers;
  // Runs for every other dialog; closes it with IDCANCEL when unset.
  std::function<void(SOUI::SHostDialog*)> onDialog;
  // What the folder picker returns next; nothing chosen when empty.
  std::deque<std::wstring> picks;

  fs::path dir;
  std::unique_ptr<service::testing::ServiceProcess> service;
  std::unique_ptr<CShellHost> host;
  std::unique_ptr<CMainWnd> window;
};

}  // namespace tessaly::shell_test
