// Tessnet's and Tesspulse's exports against tessaly-catalogd serving the sample catalog.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "catalogclient/Settings.h"
#include "catalogclient/Tessnet.h"
#include "platform/Process.h"
#include "service/tests/ParseJson.h"
#include "service/tests/ServiceHarness.h"
#include "usagereport/Settings.h"
#include "usagereport/Tesspulse.h"

namespace tessaly::service::testing {
namespace {

namespace fs = std::filesystem;

// Runs the client exports against a real service process and checks both what they return and what
// the service logged. Each test starts a ServiceProcess on the sample folder, then calls
// PointClientsAt, which needs the running service's addresses and replaces the settings of both
// clients. It has to be called again for each new process, as the second test does. Reports are
// read back from the service as JSON lines and compared in order, so the order of the export calls
// matters. Pages that would be opened are caught by a script standing in for the opener.
void PointClientsAt(const ServiceProcess& service, const std::string& opener) {
  tessnet::Settings net = tessnet::DefaultSettings();
  net.catalogUrl = service.catalog();
  net.toolUrl = service.tool();
  net.probeUrl = service.catalog() + "/";
  net.caBundle = TESSALY_TEST_PKI_DIR "/ca.pem";
  tessnet::ReplaceSettings(net);
  tesspulse::Settings pulse = tesspulse::DefaultSettings();
  pulse.toolUrl = service.tool();
  pulse.caBundle = TESSALY_TEST_PKI_DIR "/ca.pem";
  pulse.opener = opener;
  tesspulse::ReplaceSettings(pulse);
}

TEST(ClientEndToEnd, CatalogClientAgainstTheSampleCatalog) {
  ServiceProcess service(TESSALY_TEST_SAMPLE_DIR);
  ASSERT_TRUE(service.started());
  PointClientsAt(service, "");
  const fs::path dir = FreshDir("e2e-tessnet");

  ASSERT_TRUE(GetNetWorkCondition());
  ASSERT_TRUE(DriverInfo_Init());
  CatalogSession* session = nullptr;
  ASSERT_TRUE(AppInfo_Query(&session));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->msg, "success");
  // An ASSERT, because front() below is undefined on an empty list.
  ASSERT_EQ(session->records.size(), 40u);
  const CatalogRecord& first = session->records.front();
  EXPECT_EQ(first.id, "1001");
  EXPECT_EQ(first.name, "星河音乐");  // the C locale counts as UTF-8
  EXPECT_EQ(first.type.front(), "推荐安装");
  EXPECT_EQ(first.url, service.catalog() + "/files/apps/1001/setup-1001.sh");
  // Taken from the file on disk, so the sample can change without touching the test; the client
  // gives the size as text.
  EXPECT_EQ(first.size, std::to_string(fs::file_size(fs::path(TESSALY_TEST_SAMPLE_DIR) / "files/apps/1001/setup-1001.sh")));
  EXPECT_EQ(first.imgs.size(), 3u);
  EXPECT_EQ(first.silent, 1);

  ImageRequest icon{(dir / "icon.png").wstring(), first.icon};
  EXPECT_TRUE(Image_DownLoad(&icon));
  // Comparing the contents shows that the download arrived complete, which the return value alone
  // would not.
  EXPECT_EQ(ReadFile(dir / "icon.png"), ReadFile(fs::path(TESSALY_TEST_SAMPLE_DIR) / "files/apps/1001/icon.png"));

  // Earlier calls may have left lines of their own, so the checks below index from this count.
  const std::size_t before = service.Reports(0).size();
  std::vector<ReportItem> items = {{"5.2.1", "3.0Mb", "1001", "星河音乐"}, {"1.0.0", "3.0Mb", "9001", "装机必备包"}};
  EXPECT_TRUE(App_Operation_Response(&items));
  std::string id = "1001";
  EXPECT_TRUE(App_Setup_Response(&id));
  InstallReport installed{"1001", "5.2.1", "3.0Mb", "星河音乐"};
  EXPECT_TRUE(App_Install_Response(&installed));

  // Three calls make five lines: the operation and install reports each go to both the catalog and
  // the tool, the setup report to the tool alone.
  const auto lines = service.Reports(before + 5);
  ASSERT_EQ(lines.size(), before + 5);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"catalog", "/soft/kovani/checked"},   {"tool", "/Home/Software/setupScript"},
      {"tool", "/Home/Software/updSetuptime"}, {"catalog", "/soft/kovani/success"},
      {"tool", "/Home/Software/ifSuccess"}};
  std::vector<Json::Value> entries;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    entries.push_back(Parse(lines[before + i]));
    EXPECT_EQ(entries[i]["service"].asString(), expected[i].first);
    EXPECT_EQ(entries[i]["path"].asString(), expected[i].second);
    EXPECT_FALSE(entries[i].isMember("status")) << lines[before + i];
  }
  // The log holds the body as a string, so JSON sent by the client has to be parsed a second time.
  const Json::Value checked = Parse(entries[0]["body"].asString());
  EXPECT_EQ(checked["data"][0].asString(), "1001");
  EXPECT_EQ(checked["data"][1].asString(), "9001");
  // Kept to compare with the install form below, which must carry the same token.
  const std::string token = checked["token"].asString();
  EXPECT_EQ(token.size(), 32u);
  const Json::Value chosen = Parse(entries[1]["body"].asString());
  EXPECT_EQ(chosen["data"][1]["name"].asString(), "装机必备包");
  EXPECT_EQ(Parse(entries[2]["body"].asString())["softwareid"].asString(), "1001");
  EXPECT_EQ(Parse(entries[3]["body"].asString())["data"].asString(), "1001");
  // The install report to the tool is a form, so it is logged under "parts" instead of "body"; the
  // loop below also fixes the order of its fields.
  const Json::Value& parts = entries[4]["parts"];
  ASSERT_EQ(parts.size(), 5u);
  const char* names[] = {"token", "data", "name", "version", "size"};
  const std::string contents[] = {token, "1001", "星河音乐", "5.2.1", "3.0Mb"};
  for (Json::ArrayIndex i = 0; i < 5; ++i) {
    EXPECT_EQ(parts[i]["name"].asString(), names[i]);
    EXPECT_EQ(parts[i]["content"].asString(), contents[i]);
  }

  // With the service gone the reports still return as the exports promise.
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_FALSE(GetNetWorkCondition());
  // With no service to reach, the setup report returns false while the install report still
  // returns true; callers see this difference.
  EXPECT_FALSE(App_Setup_Response(&id));
  EXPECT_TRUE(App_Install_Response(&installed));
  EXPECT_TRUE(DriverInfo_Free());
  fs::remove_all(dir);
}

TEST(ClientEndToEnd, UsageReportVersionAnswerAndPages) {
  const fs::path dir = FreshDir("e2e-tesspulse");
  const fs::path opened = dir / "opened.txt";
  const fs::path opener = dir / "opener.sh";
  // The script appends its first argument to opened.txt, one address a line, so both pages can be
  // checked at the end. Quoting keeps a path with blanks or quotes intact in the shell.
  WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + platform::ShellQuote(opened.string()) + "\n");
  // The script needs the execute bit to be run as a program.
  fs::permissions(opener, fs::perms::owner_all);

  ToolIdentity identity{"10051", "1.0.0"};
  {
    ServiceProcess plain(TESSALY_TEST_SAMPLE_DIR);
    ASSERT_TRUE(plain.started());
    PointClientsAt(plain, opener.string());
    // 200 is the version code the service answers with when --version-code is not given.
    EXPECT_EQ(DataCollection_VersionGet(&identity), 200);
    UsageReport report{"10051", "1766000000", "1.0.0", "2"};
    EXPECT_TRUE(DataCollection_OperationResponse(&report));
    // The version request is logged as well, so the usage report is the second line.
    const auto lines = plain.Reports(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Parse(lines[0])["path"].asString(), "/Home/tool/version");
    const Json::Value statistics = Parse(Parse(lines[1])["body"].asString());
    EXPECT_EQ(statistics["status"].asString(), "2");
    EXPECT_EQ(statistics["datetime"].asString(), "1766000000");
    // Only the return value is checked here; the address is looked for after the second service
    // has run, since both openers write to the same file.
    EXPECT_TRUE(DataCollection_OpenFeedbackQuestion(&identity));
    EXPECT_EQ(plain.Stop(), 0);
  }
  // Nothing has to listen at this address, because the opener only writes it down.
  const std::string download = "http://127.0.0.1:1/download/tessaly-1.1.0";
  // The extra arguments reach the service's command line, so this process announces 202 and the
  // download address.
  ServiceProcess newer(TESSALY_TEST_SAMPLE_DIR, {"--version-code", "202", "--version-url", download});
  ASSERT_TRUE(newer.started());
  PointClientsAt(newer, opener.string());
  EXPECT_EQ(DataCollection_VersionGet(&identity), 202);
  // The call takes no address, so the page opened has to come from the version answer fetched just
  // before; the order of these two calls matters.
  EXPECT_TRUE(DataCollection_OpenToolDownUrl());
  // The openers run detached; give them a moment to write both addresses.
  const auto bothOpened = [&] {
    const std::string text = ReadFile(opened);
    return text.find(download) != std::string::npos && text.find("/home#/suggest?id=10051") != std::string::npos;
  };
  // Polls for about 3 seconds at most, 300 times 10 ms, and leaves as soon as both addresses are
  // there.
  for (int i = 0; i < 300 && !bothOpened(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Read once more after the wait, so a timeout fails in the checks below with the file's contents
  // in the message.
  const std::string pages = ReadFile(opened);
  EXPECT_NE(pages.find("/home#/suggest?id=10051"), std::string::npos) << pages;
  EXPECT_NE(pages.find(download), std::string::npos) << pages;
  EXPECT_EQ(newer.Stop(), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaly::service::testing
