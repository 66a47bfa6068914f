/*
 * Tests the library from its JSON text up to its exported functions. The fixture starts a loopback
 * server and writes a small shell script as the opener, then points the process-wide settings at
 * both. Tests call the exports and compare the requests the server recorded and the lines the
 * script wrote. Settings and download address outlast a single test, so SetUp sets both afresh and
 * TearDown restores the default settings.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "catalogclient/testsupport/TestServers.h"
#include "usagereport/Pulse.h"
#include "usagereport/Settings.h"
#include "usagereport/Tesspulse.h"

namespace tesspulse {
namespace {

using tessaly::testing::Recorded;
using tessaly::testing::Reply;
using tessaly::testing::TestServer;

Reply Json(std::string body, int status = 200) { return Reply{status, std::move(body), "application/json", {}, {}}; }

TEST(StyledObject, LaysOutAsStyledWriterDoes) {
  const std::map<std::string, std::string> cases[] = {
      {{"id", "10051"}, {"versions", "1.0.0"}},
      {{"datetime", "1700000000"}, {"id", "10051"}, {"status", "1"}, {"versions", "1.0.0"}},
      {{"q", "quote \" backslash \\ tab \t nl \n ctrl \x01"}},
      {},
  };
  // The expected text comes from JsonCpp's own writer, so key order, escapes and the form of an
  // empty object are held to the library's behaviour.
  Json::StyledWriter reference;
  for (const auto& members : cases) {
    Json::Value object(Json::objectValue);
    for (const auto& [name, value] : members) object[name] = value;
    EXPECT_EQ(StyledObject(members), reference.write(object));
  }
  EXPECT_EQ(StyledObject({{"id", "装机"}}), "{\n   \"id\" : \"装机\"\n}\n");
}

TEST(VersionAnswer, CodeIsReadOnlyFromAJsonIntegerInRange) {
  // Answers are collected with their headers in front, so each case gets a header block that the
  // parser must skip to reach the brace.
  constexpr char kHead[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  const struct {
    const char* json;
    std::int32_t code;
    std::optional<std::string> address;
  } cases[] = {
      {R"({"code":202,"data":"https://dl.example/Tessaly.exe"})", 202, "https://dl.example/Tessaly.exe"},
      {R"({"code":202})", 202, std::nullopt},
      {R"({"code":202,"data":7})", 202, std::nullopt},
      {R"({"code":200,"data":"https://dl.example/x"})", 200, std::nullopt},
      {R"({"code":"202","data":"https://x"})", 0, std::nullopt},
      {R"({"code":202.0,"data":"https://x"})", 0, std::nullopt},
      {R"({"code":2.02e2,"data":"https://x"})", 0, std::nullopt},
      {R"({"code":2147483647})", 2147483647, std::nullopt},
      {R"({"code":2147483648})", 0, std::nullopt},
      {R"({"code":-2147483648})", -2147483648, std::nullopt},
      {R"({"code":-5})", -5, std::nullopt},
      {R"({"code":true})", 0, std::nullopt},
      {R"({"data":"https://x"})", 0, std::nullopt},
      {R"({"code":202,)", 0, std::nullopt},
      {"<html>no json</html>", 0, std::nullopt},
  };
  // 202.0 and 2.02e2 both equal 202 yet give 0, because only the integer notation counts.
  // 2147483647 is the largest code that fits, and one more gives 0 rather than a wrapped value.
  // The object that breaks off after its code also gives 0: nothing is taken from text that does
  // not parse as a whole.
  for (const auto& c : cases) {
    const VersionAnswer answer = ParseVersionAnswer(std::string(kHead) + c.json);
    EXPECT_EQ(answer.code, c.code) << c.json;
    EXPECT_EQ(answer.downloadAddress, c.address) << c.json;
  }
}

TEST(OpenPage, HandsOnlyWebAddressesToTheOpener) {
  const struct {
    const char* address;
    bool web;
  } cases[] = {
      {"https://dl.example/Tessaly.exe", true},
      {"HTTP://dl.example/", true},
      {"http://127.0.0.1:18080/home#/suggest?id=10051", true},
      {"", false},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"javascript:alert(1)", false},
      {"https://x/\nsecond line", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWebAddress(c.address), c.web) << c.address;
}

// A tool service on loopback, and an opener that records its arguments.
class Pulse : public ::testing::Test {
 protected:
  void SetUp() override {
    tessaly::testing::ClearProxyEnvironment();
    tool_ = TestServer::StartHttp();
    ASSERT_TRUE(tool_);
    record_ = dir_.path() / "opened.txt";
    const auto opener = dir_.path() / "opener";
    {
      // The inner scope closes the stream, so the complete script is on disk before anything
      // starts it.
      std::ofstream script(opener);
      script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record_.string() << "'\n";
    }
    // The opener is started directly and not through a shell, so the script needs its execute
    // permission.
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    Settings settings = DefaultSettings();
    settings.toolUrl = tool_->Url();
    settings.opener = opener.string();
    ReplaceSettings(settings);
    // The address is process-wide, so one left by an earlier test would otherwise be opened here.
    SetDownloadAddress("");
  }
  // Runs before the members are destroyed, so the settings no longer name the server and the
  // script when those go away.
  void TearDown() override { ReplaceSettings(DefaultSettings()); }

  // The lines the opener wrote once `count` of them are there (or after a few seconds).
  std::vector<std::string> Opened(std::size_t count) const {
    std::vector<std::string> lines;
    // The opener is detached and cannot be waited for, so its file is polled: 500 tries 10 ms
    // apart, about five seconds. When the time is up, the lines found so far are returned and the
    // caller's comparison shows what is missing.
    for (int i = 0; i < 500; ++i) {
      // Each try reads the file from its start, so lines from the try before would be counted
      // twice.
      lines.clear();
      std::ifstream in(record_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  tessaly::testing::TempDir dir_;
  std::filesystem::path record_;
  std::unique_ptr<TestServer> tool_;
};

TEST_F(Pulse, VersionRequestIsAStyledJsonPost) {
  tool_->Respond(Json(R"({"code":200})"));
  ToolIdentity identity{"10051", "1.0.0"};
  EXPECT_EQ(DataCollection_VersionGet(&identity), 200);
  const auto requests = tool_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/Home/tool/version");
  EXPECT_EQ(requests[0].Header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, "{\n   \"id\" : \"10051\",\n   \"versions\" : \"1.0.0\"\n}\n");
}

TEST_F(Pulse, NewerVersionOpensItsDownloadPageAndOtherAnswersKeepIt) {
  ToolIdentity identity{"10051", "1.0.0"};
  const struct {
    std::optional<Reply> reply;  // nothing: the service is down
    std::int32_t code;
    const char* address;
  } steps[] = {
      {Json(R"({"code":202})"), 202, ""},
      {Json(R"({"code":202,"data":"https://dl.example/1.exe"})"), 202, "https://dl.example/1.exe"},
      {Json(R"({"code":200,"data":"https://dl.example/2.exe"})"), 200, "https://dl.example/1.exe"},
      {Json(R"({"code":"202","data":"https://dl.example/3.exe"})"), 0, "https://dl.example/1.exe"},
      {Json("not json", 500), 0, "https://dl.example/1.exe"},
      {std::nullopt, 0, "https://dl.example/1.exe"},
      {Json(R"({"code":202,"data":"https://dl.example/新版.exe"})", 500), 202, "https://dl.example/新版.exe"},
  };
  // The steps build on each other through the remembered address, so their order matters. A 202
  // without data leaves it empty, the second step sets it, and the next four must not touch it: a
  // 200, a code given as text, a body that is no JSON and a service that is down. The last step
  // replaces it although its status is 500, since only the JSON counts.
  for (const auto& step : steps) {
    // Starting from the current settings keeps the fixture's opener; only the service address
    // changes.
    Settings settings = CurrentSettings();
    settings.toolUrl = step.reply ? tool_->Url() : tessaly::testing::ClosedUrl();
    ReplaceSettings(settings);
    if (step.reply) tool_->Respond(*step.reply);
    EXPECT_EQ(DataCollection_VersionGet(&identity), step.code);
    EXPECT_EQ(DownloadAddress(), step.address);
  }
  EXPECT_TRUE(DataCollection_OpenToolDownUrl());
  // A single line shows that the version checks opened nothing themselves and that the latest
  // address was used.
  EXPECT_EQ(Opened(1), std::vector<std::string>{"1|https://dl.example/新版.exe"});
}

TEST_F(Pulse, DownloadPageThatIsNoWebAddressIsNotOpened) {
  EXPECT_TRUE(DataCollection_OpenToolDownUrl()) << "before any version answer";
  tool_->Respond(Json(R"({"code":202,"data":"file:///etc/passwd"})"));
  ToolIdentity identity{"10051", "1.0.0"};
  // The code reaches the caller even though the address is unusable; the refusal comes only when
  // the page is to be opened.
  EXPECT_EQ(DataCollection_VersionGet(&identity), 202);
  EXPECT_TRUE(DataCollection_OpenToolDownUrl());
  // The feedback page is opened afterwards: it must be the only line.
  EXPECT_TRUE(DataCollection_OpenFeedbackQuestion(&identity));
  // Opened(1) returns at the first line it finds. The pause gives a wrongly opened page time to
  // write its line too, so that it would spoil the comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Opened(1), std::vector<std::string>{"1|" + tool_->Url() + "/home#/suggest?id=10051"});
}

TEST_F(Pulse, UsageReportIsDeliveredWhateverTheStatus) {
  tool_->Respond(Json("oops", 500));
  // The record's members run id, datetime, versions, status, while the body below lists them by
  // key, starting with datetime.
  UsageReport report{"10051", "1700000000", "1.0.0", "2"};
  EXPECT_TRUE(DataCollection_OperationResponse(&report));
  const auto requests = tool_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/Home/tool/statistics");
  EXPECT_EQ(requests[0].Header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            "{\n   \"datetime\" : \"1700000000\",\n   \"id\" : \"10051\",\n   \"status\" : \"2\",\n"
            "   \"versions\" : \"1.0.0\"\n}\n");

  // With nothing listening, the same report that succeeded against a 500 must now fail.
  Settings settings = CurrentSettings();
  settings.toolUrl = tessaly::testing::ClosedUrl();
  ReplaceSettings(settings);
  EXPECT_FALSE(DataCollection_OperationResponse(&report));
  // A null record gives each export's usual result without a request: 0, false, and true for the
  // feedback page, which reports true in every case.
  EXPECT_EQ(DataCollection_VersionGet(nullptr), 0);
  EXPECT_FALSE(DataCollection_OperationResponse(nullptr));
  EXPECT_TRUE(DataCollection_OpenFeedbackQuestion(nullptr));
}

TEST_F(Pulse, AStalledServiceIsAbandonedWithinTheTimeLimit) {
  tessaly::testing::StallServer stalled;
  Settings settings = CurrentSettings();
  settings.toolUrl = stalled.Url();
  // One second is far below the bound checked at the end, so a slow machine does not fail the test
  // while an ignored limit does.
  settings.postTimeoutMs = 1000;
  ReplaceSettings(settings);
  ToolIdentity identity{"10051", "1.0.0"};
  const auto start = std::chrono::steady_clock::now();
  // Running out of time counts as not delivered, so the caller sees the same 0 as for a service
  // that is down.
  EXPECT_EQ(DataCollection_VersionGet(&identity), 0);
  // Generous: without the limit the call would wait for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
}  // namespace tesspulse
