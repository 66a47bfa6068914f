/*
 * Checks a running catalog service from the outside, over both its HTTPS and its plain HTTP port,
 * along with the exit codes of the signing tool. The fixture tests share one service and one data
 * folder, so the report log grows from test to test, and those that read it first note how many
 * lines it already has. Tests of command-line options start their own service on their own folder,
 * because options are fixed at start. The last test walks the built sample catalog, fetching its
 * packages and images, checking signatures and running one package through the shell.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "platform/trust/PackageTrust.h"
#include "service/tests/ParseJson.h"
#include "service/tests/ServiceHarness.h"

namespace tessaly::service::testing {
namespace {

namespace fs = std::filesystem;

// A small data folder: one application and a 1 MiB file of known bytes.
class CatalogService : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests below must leave the data folder and the service usable
  // for one another.
  static void SetUpTestSuite() {
    data_ = FreshDir("catalogd-data");
    blob_.resize(1 << 20);
    // The pattern repeats only after 896 bytes, so a range that starts a few bytes off fails the
    // content comparison.
    for (std::size_t i = 0; i < blob_.size(); ++i) blob_[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    WriteFile(data_ / "files" / "apps" / "7" / "setup-7.sh", blob_);
    WriteFile(data_ / "files" / "apps" / "7" / "icon.png", "png");
    // The entry holds relative paths and no size. The list test relies on this to show that the
    // service fills in absolute URLs and the size itself.
    WriteFile(data_ / "catalog.json", R"({"msg":"success","token":"tk","data":[{"id":"7","name":"示例","info":"一行",
      "des":"长描述","version":"1.0","updated_at":"2026-12-01","url":"files/apps/7/setup-7.sh",
      "icon":"files/apps/7/icon.png","imgs":["files/apps/7/icon.png"],"args":"--silent","path":"--target=",
      "silent":1,"type":["推荐安装","浏览器"]}]})");
    service_ = new ServiceProcess(data_);
    ASSERT_TRUE(service_->started());
  }
  // Stop is called here rather than left to the destructor, which discards the exit code. The data
  // folder goes last, once nothing serves from it.
  static void TearDownTestSuite() {
    // A sanitizer finding in the service shows as its exit code.
    EXPECT_EQ(service_->Stop(), 0);
    delete service_;
    fs::remove_all(data_);
  }
  // Built from the port chosen at start, this is also the exact URL the list answer has to
  // contain.
  static std::string File() { return service_->catalog() + "/files/apps/7/setup-7.sh"; }

  static inline fs::path data_;
  static inline std::string blob_;
  static inline ServiceProcess* service_ = nullptr;
};

TEST_F(CatalogService, ListAnswerPointsBackAtItself) {
  const Reply reply = Fetch(service_->catalog() + "/soft/kovani/list");
  ASSERT_EQ(reply.curlCode, 0);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.Header("content-type").find("application/json"), std::string::npos);
  const Json::Value answer = Parse(reply.body);
  EXPECT_EQ(answer["msg"].asString(), "success");
  EXPECT_EQ(answer["token"].asString(), "tk");
  ASSERT_EQ(answer["data"].size(), 1u);
  const Json::Value& app = answer["data"][0];
  EXPECT_EQ(app["name"].asString(), "示例");
  // The catalog says files/apps/7/setup-7.sh; the answer has to put the service's own scheme, host
  // and port in front.
  EXPECT_EQ(app["url"].asString(), File());
  EXPECT_EQ(app["icon"].asString(), service_->catalog() + "/files/apps/7/icon.png");
  // The size is sent as a decimal string, here "1048576", taken from the real file since the
  // catalog gives none.
  EXPECT_EQ(app["size"].asString(), std::to_string(blob_.size()));
  EXPECT_EQ(app["silent"].asInt(), 1);
  EXPECT_EQ(app["type"][1].asString(), "浏览器");

  // Follows the URL from the answer instead of building one, so a link that looks right but leads
  // nowhere fails.
  const Reply download = Fetch(app["url"].asString());
  EXPECT_EQ(download.status, 200);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 1 MiB strings.
  EXPECT_TRUE(download.body == blob_);
  // The probe: a body-less request of the HTTPS root.
  const Reply probe = Fetch(service_->catalog() + "/", {.method = "HEAD"});
  EXPECT_EQ(probe.curlCode, 0);
  EXPECT_EQ(probe.status, 200);
}

// With no usable root the TLS handshake fails before any HTTP is exchanged, so there is a curl
// error and the status stays 0. The service must survive the broken handshake.
TEST_F(CatalogService, HttpsRefusedWithoutTheCa) {
  const Reply refused = Fetch(service_->catalog() + "/soft/kovani/list", {.noCa = true});
  EXPECT_NE(refused.curlCode, 0);
  EXPECT_EQ(refused.status, 0);
  EXPECT_TRUE(service_->alive());
}

TEST_F(CatalogService, RangeRequests) {
  const std::string size = std::to_string(blob_.size());
  // first and length name the slice of blob_ expected as the body; an empty contentRange means the
  // header must be absent.
  struct Case {
    std::string range;
    long status;
    std::size_t first, length;
    std::string contentRange;
  };
  // The file has 1048576 bytes, so its last offset is 1048575. The last 4096 bytes start at
  // 1044480, an open range from 1048000 yields 576 bytes, and an end past the file is cut back,
  // leaving 6 bytes from 1048570. A start of 1048576 is already one past the end, hence 416 with
  // only the size in the header.
  const std::vector<Case> cases = {
      {"bytes=1000-1999", 206, 1000, 1000, "bytes 1000-1999/" + size},
      {"bytes=-4096", 206, blob_.size() - 4096, 4096, "bytes 1044480-1048575/" + size},
      {"bytes=1048000-", 206, 1048000, 576, "bytes 1048000-1048575/" + size},
      {"bytes=1048570-9999999", 206, 1048570, 6, "bytes 1048570-1048575/" + size},
      {"bytes=1048576-", 416, 0, 0, "bytes */" + size},
      {"bytes=9999999-99999999", 416, 0, 0, "bytes */" + size},
      {"bytes=-0", 416, 0, 0, "bytes */" + size},
      {"bytes=0-1,5-9", 200, 0, blob_.size(), ""},  // several ranges: the whole file
      // Another unit: httplib refuses it before any handler runs.
      {"lines=1-2", 416, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // Both listeners have to treat ranges alike, so each case runs over HTTPS and plain HTTP.
    for (const std::string& base : {service_->catalog(), service_->tool()}) {
      const Reply reply = Fetch(base + "/files/apps/7/setup-7.sh", {.headers = {"Range: " + c.range}});
      EXPECT_EQ(reply.status, c.status) << c.range;
      // Header gives an empty string for a missing header, so this also checks that Content-Range
      // is absent where none is expected.
      EXPECT_EQ(reply.Header("content-range"), c.contentRange) << c.range;
      EXPECT_EQ(reply.body.size(), c.length) << c.range;
      // For the 416 cases the slice has length 0, so the body must be empty.
      EXPECT_TRUE(reply.body == blob_.substr(c.first, c.length)) << c.range;
    }
  }
  // HEAD tells the size and that ranges are understood, without a body.
  const Reply head = Fetch(File(), {.method = "HEAD"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-length"), size);
  EXPECT_EQ(head.Header("accept-ranges"), "bytes");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(CatalogService, ReportsRecordedAsTheyArrived) {
  // Other tests may already have logged to the shared service; the new lines are found by counting
  // from here.
  const std::size_t before = service_->Reports(0).size();
  struct Case {
    std::string service, path, contentType, body;
  };
  // The line breaks and odd spacing have to come back unchanged from the log, although the log
  // holds one entry per line.
  const std::string styled = "{\n   \"data\" : [ \"7\", \"8\" ],\n   \"token\" : \"0123456789abcdef\"\n}\n";
  // The requests are sent one after another in this order, and the checks below match log lines to
  // cases by position.
  const std::vector<Case> cases = {
      {"catalog", "/soft/kovani/checked", "application/json", styled},
      {"catalog", "/soft/kovani/success", "application/json;charset=UTF-8",
       "{\n   \"data\" : \"7\",\n   \"token\" : \"t\"\n}\n"},
      {"tool", "/Home/Software/setupScript", "application/json",
       "{\n   \"data\" : [\n      {\n         \"name\" : \"示例\",\n         \"size\" : \"1.0Mb\"\n      }\n   ]\n}\n"},
      {"tool", "/Home/Software/updSetuptime", "application/json", "{\"softwareid\":\"7\",\"token\":\"t\"}"},
      {"tool", "/Home/tool/statistics", "application/json",
       "{\"datetime\":\"1766000000\",\"id\":\"10051\",\"status\":\"2\",\"versions\":\"1.0.0\"}"},
      {"tool", "/Home/tool/version", "application/json", "{\"id\":\"10051\",\"versions\":\"1.0.0\"}"},
  };
  for (const Case& c : cases) {
    const std::string base = c.service == "catalog" ? service_->catalog() : service_->tool();
    // The header is written without a space after the colon; the log is expected to hold the bare
    // value, charset suffix included.
    const Reply reply = Fetch(base + c.path, {.method = "POST", .body = c.body, .headers = {"Content-Type:" + c.contentType}});
    EXPECT_EQ(reply.status, 200) << c.path;
    EXPECT_EQ(Parse(reply.body)["code"].asInt(), 200) << c.path;
  }
  // Sent after all the cases, so its entry is the last line of the log.
  const Reply form = Fetch(service_->tool() + "/Home/Software/ifSuccess",
                           {.method = "POST",
                            .form = {{"token", "0123abcd"}, {"data", "7"}, {"name", "示例应用"}, {"version", "1.0"},
                                     {"size", "4.8Mb"}}});
  EXPECT_EQ(form.status, 200);

  // Six cases and the form make seven new lines. The exact count also catches a report logged
  // twice by then.
  const auto lines = service_->Reports(before + cases.size() + 1);
  ASSERT_EQ(lines.size(), before + cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json::Value entry = Parse(lines[before + i]);
    EXPECT_EQ(entry["service"].asString(), cases[i].service);
    EXPECT_EQ(entry["method"].asString(), "POST");
    EXPECT_EQ(entry["path"].asString(), cases[i].path);
    EXPECT_EQ(entry["headers"]["Content-Type"].asString(), cases[i].contentType);
    EXPECT_EQ(entry["body"].asString(), cases[i].body) << cases[i].path;
    // A status belongs to refused reports, as the bad-input test checks; an accepted one must not
    // carry it.
    EXPECT_FALSE(entry.isMember("status"));
  }
  const Json::Value multipart = Parse(lines.back());
  EXPECT_EQ(multipart["path"].asString(), "/Home/Software/ifSuccess");
  // The parts must be logged in the order they were sent, since they are compared by index.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"token", "0123abcd"}, {"data", "7"}, {"name", "示例应用"}, {"version", "1.0"}, {"size", "4.8Mb"}};
  ASSERT_EQ(multipart["parts"].size(), expected.size());
  for (Json::ArrayIndex i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(multipart["parts"][i]["name"].asString(), expected[i].first);
    EXPECT_EQ(multipart["parts"][i]["content"].asString(), expected[i].second);
  }
}

TEST_F(CatalogService, BadInputAnswersAndTheServiceStays) {
  const std::size_t before = service_->Reports(0).size();
  // Holds a whole request, so a case can vary method, body, form and headers together with the
  // answer it expects.
  struct Case {
    std::string url;
    Request request;
    long status;
    bool logged;  // a refused report is still logged
  };
  const std::string tool = service_->tool();
  // The first two cases must stay first, because their log lines are checked by position at the
  // end. The first body is 2 MiB of filler, which must be refused for its size. Where a case gives
  // both a body and a form, only the form is sent, so that one puts multipart data on a path that
  // expects JSON.
  const std::vector<Case> cases = {
      {tool + "/Home/tool/statistics", {.method = "POST", .body = std::string(2 << 20, 'x')}, 413, true},
      {tool + "/Home/tool/statistics", {.method = "POST", .body = "{not json"}, 400, true},
      {tool + "/Home/Software/ifSuccess",
       {.method = "POST", .body = "--b\r\nbroken", .headers = {"Content-Type: multipart/form-data; boundary=b"}},
       400,
       true},
      {tool + "/Home/Software/ifSuccess",
       {.method = "POST", .body = "x", .headers = {"Content-Type: multipart/form-data"}},
       400,
       true},
      {tool + "/Home/Software/ifSuccess", {.method = "POST", .body = "{}", .headers = {"Content-Type: application/json"}},
       415,
       true},
      {tool + "/Home/tool/version",
       {.method = "POST", .body = "{}", .form = {{"a", "b"}}},
       400,
       true},
      {tool + "/no/such/path", {}, 404, false},
      {service_->catalog() + "/Home/tool/version", {.method = "POST", .body = "{}"}, 404, false},
      {tool + "/soft/kovani/list", {}, 404, false},
      {tool + "/files/../catalog.json", {}, 404, false},
      {tool + "/files/apps/7/", {}, 404, false},
      {tool + "/files/apps/7/missing", {}, 404, false},
      // Ranges on anything but a file are ignored, however wild.
      {service_->catalog() + "/soft/kovani/list", {.headers = {"Range: bytes=999999-"}}, 200, false},
      {tool + "/Home/tool/version", {.method = "POST", .body = "{}", .headers = {"Range: bytes=50-10000"}}, 200, true},
      {tool + "/files/apps/7/icon.png", {.headers = {"Range: bytes=" + std::string(3000, '1') + "-"}}, 416, false},
  };
  // Counts the cases expected to leave a log line, seven in this table, for the wait below.
  std::size_t logged = 0;
  for (const Case& c : cases) {
    const Reply reply = Fetch(c.url, c.request);
    EXPECT_EQ(reply.status, c.status) << c.url << " " << c.request.body.substr(0, 20);
    logged += c.logged ? 1 : 0;
  }
  // Broken HTTP on the wire.
  for (const std::string& raw : {std::string("GARBAGE\r\n\r\n"), std::string("GET / HTTP/1.1\r\nHost: x\r\n") +
                                                                      std::string(20000, 'h') + "\r\n\r\n",
                                 std::string("POST /Home/tool/version HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"),
                                 std::string("POST /Home/tool/version HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")}) {
    // libcurl would not send requests this malformed, so they go out over a bare socket: no valid
    // request line, a 20000-byte header line, a Content-Length too big for 64 bits and a chunk
    // size that is not hexadecimal.
    const std::string answer = RawExchange(service_->httpPort(), raw);
    // Closing without an answer and answering with a 4xx status are both accepted; rfind with
    // position 0 tests the start of the string only.
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 4", 0) == 0) << answer.substr(0, 40);
  }
  // Being alive is not enough: the list request after it shows that the service still answers once
  // all the bad input has gone through.
  EXPECT_TRUE(service_->alive());
  EXPECT_EQ(Fetch(service_->catalog() + "/soft/kovani/list").status, 200);

  const auto lines = service_->Reports(before + logged);
  // At least, not exactly: the raw requests above are not counted, and some of them name a report
  // path.
  ASSERT_GE(lines.size(), before + logged);
  // The oversized body was the first request of this test, so its entry is the first new line.
  const Json::Value tooLarge = Parse(lines[before]);
  EXPECT_EQ(tooLarge["status"].asInt(), 413);
  EXPECT_EQ(tooLarge["error"].asString(), "body too large");
  EXPECT_EQ(Parse(lines[before + 1])["status"].asInt(), 400);
}

// The data folder stays empty, without even a catalog.json, and the service still has to start and
// answer version requests.
TEST(CatalogServiceOptions, VersionAnswerBothWays) {
  const fs::path data = FreshDir("catalogd-version");
  struct Case {
    std::vector<std::string> options;
    int code;
    std::string url;
  };
  // Without options the answer is code 200 and an empty URL; with them, the given code and URL
  // must come back unchanged.
  const std::vector<Case> cases = {
      {{}, 200, ""},
      {{"--version-code", "202", "--version-url", "http://127.0.0.1:1/download/new"}, 202, "http://127.0.0.1:1/download/new"},
  };
  for (const Case& c : cases) {
    // A new service for each case, destroyed at the end of the loop body, so the data folder is no
    // longer in use when it is removed.
    ServiceProcess service(data, c.options);
    ASSERT_TRUE(service.started());
    const Reply reply = Fetch(service.tool() + "/Home/tool/version",
                              {.method = "POST", .body = "{\"id\":\"10051\",\"versions\":\"1.0.0\"}",
                               .headers = {"Content-Type:application/json"}});
    ASSERT_EQ(reply.status, 200);
    const Json::Value answer = Parse(reply.body);
    // Checks the JSON type before the value, since asInt would also convert some other types.
    EXPECT_TRUE(answer["code"].isInt());
    EXPECT_EQ(answer["code"].asInt(), c.code);
    EXPECT_EQ(answer["data"].asString(), c.url);
    EXPECT_EQ(service.Stop(), 0);
  }
  fs::remove_all(data);
}

TEST(CatalogServiceOptions, RateLimitRoughlyHonoured) {
  const fs::path data = FreshDir("catalogd-rate");
  // 384 KiB at 256 KiB per second takes 1.5 seconds.
  WriteFile(data / "files" / "big.bin", std::string(384 * 1024, 'r'));
  WriteFile(data / "files" / "huge.bin", std::string(4 << 20, 'h'));  // 16 s at the limit
  ServiceProcess limited(data, {"--rate", "256k"});
  ASSERT_TRUE(limited.started());
  const Reply slow = Fetch(limited.tool() + "/files/big.bin");
  ASSERT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body.size(), 384u * 1024);
  // 1.5 s at the limit: never faster, and not wildly slower.
  EXPECT_GE(slow.seconds, 1.3);
  EXPECT_LE(slow.seconds, 6.0);
  // A range is paced the same way, from its own start.
  const Reply part = Fetch(limited.tool() + "/files/big.bin", {.headers = {"Range: bytes=-131072"}});
  EXPECT_EQ(part.status, 206);
  // The last 131072 bytes are half the rate, so about 0.5 seconds.
  EXPECT_GE(part.seconds, 0.4);
  // A stop ends a paced transfer in progress instead of waiting for it.
  std::atomic<std::size_t> received{0};
  Reply cut;
  // The download runs on its own thread so this one can stop the service meanwhile. The 60 second
  // timeout lies well above the 16 seconds needed, so the client does not end the transfer itself.
  std::thread downloading([&] { cut = Fetch(limited.tool() + "/files/huge.bin", {.timeoutSeconds = 60, .received = &received}); });
  // Waits up to 10 seconds for the first body bytes; stopping earlier might hit the service before
  // the transfer has begun.
  for (int i = 0; i < 1000 && received == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(received.load(), 0u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(limited.Stop(), 0);
  // Well under the 16 seconds the file needs, so a service that finished the transfer before
  // exiting would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  // The thread writes cut, so it may be read only after the join.
  downloading.join();
  // A body shorter than 4 MiB proves that the transfer was really cut off and had not simply
  // finished.
  EXPECT_LT(cut.body.size(), std::size_t{4} << 20);
  fs::remove_all(data);
}

// The slow-peer options: one file alone paced, and the list answer paced whole.
TEST(CatalogServiceOptions, RateOnlyOneFileAndTheList) {
  const fs::path data = FreshDir("catalogd-rate-only");
  WriteFile(data / "files" / "slow.bin", std::string(8 * 1024, 's'));
  // 512 KiB at 2 KiB per second would take 256 seconds.
  WriteFile(data / "files" / "fast.bin", std::string(512 * 1024, 'f'));  // over 4 min at the limit
  std::string apps;
  // Forty entries make the list answer long enough for its pacing to be measured. The comma goes
  // in front of all but the first entry, so the array stays valid JSON.
  for (int i = 0; i < 40; ++i) {
    apps += std::string(i ? "," : "") + R"({"id":")" + std::to_string(100 + i) + R"(","name":"应用","url":"files/slow.bin"})";
  }
  WriteFile(data / "catalog.json", R"({"msg":"success","token":"tk","data":[)" + apps + "]}");
  ServiceProcess limited(data, {"--rate", "2k", "--rate-only", "slow.bin", "--list-rate", "4k"});
  ASSERT_TRUE(limited.started());
  // The 60 second timeout decides this check: if the rate applied to this file too, libcurl would
  // give up and curlCode would not be 0.
  const Reply fast = Fetch(limited.tool() + "/files/fast.bin", {.timeoutSeconds = 60});
  ASSERT_EQ(fast.curlCode, 0);
  EXPECT_EQ(fast.body.size(), 512u * 1024);
  // Paced transfers are never early.
  const Reply slow = Fetch(limited.tool() + "/files/slow.bin");
  ASSERT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, std::string(8 * 1024, 's'));
  // 8 KiB at 2 KiB per second should take about 4 seconds; the bound leaves generous room.
  EXPECT_GE(slow.seconds, 2.5);
  const Reply list = Fetch(limited.catalog() + "/soft/kovani/list");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(Parse(list.body)["data"].size(), 40u);
  // The limit is 4096 bytes per second, and 0.8 is the tolerance. An answer of 8192 bytes, for
  // example, must take at least 1.6 seconds.
  EXPECT_GE(list.seconds, static_cast<double>(list.body.size()) / 4096 * 0.8);
  EXPECT_EQ(limited.Stop(), 0);
  fs::remove_all(data);
}

// Covers a missing --data option, a folder that does not exist, a malformed catalog, a missing
// certificate file and a rate that is not a number. All must end with exit code 2 instead of a
// running service.
TEST(CatalogServiceOptions, BadStartsExitWithTwo) {
  const fs::path data = FreshDir("catalogd-bad");
  WriteFile(data / "broken" / "catalog.json", "{not json");
  const std::vector<std::vector<std::string>> cases = {
      {TESSALY_TEST_CATALOGD},
      {TESSALY_TEST_CATALOGD, "--data", (data / "missing").string()},
      {TESSALY_TEST_CATALOGD, "--data", (data / "broken").string(), "--https-port", "0", "--http-port", "0"},
      {TESSALY_TEST_CATALOGD, "--data", data.string(), "--https-port", "0", "--http-port", "0", "--cert",
       (data / "none.pem").string()},
      {TESSALY_TEST_CATALOGD, "--data", data.string(), "--rate", "fast"},
  };
  for (const auto& argv : cases) {
    auto child = platform::ProcessGroupChild::Start(argv);
    ASSERT_TRUE(child);
    // The last argument is printed to tell which case failed.
    EXPECT_EQ(child->Wait(), 2) << argv.back();
  }
  fs::remove_all(data);
}

// The exit codes checked here are 0 for success, 1 for a file that does not verify and 2 for wrong
// usage.
TEST(TessalySign, SignsAndVerifiesFromTheCommandLine) {
  const fs::path dir = FreshDir("sign-cli");
  WriteFile(dir / "pkg.sh", "#!/bin/sh\nexit 0\n");
  const std::string pki = TESSALY_TEST_PKI_DIR;
  // Gives -1 when the program cannot be started, which matches none of the codes expected below.
  auto run = [](const std::vector<std::string>& argv) {
    auto child = platform::ProcessGroupChild::Start(argv);
    return child ? child->Wait() : -1;
  };
  const std::string sign = TESSALY_TEST_SIGN;
  // The script has no signature yet, so verification has to fail.
  EXPECT_EQ(run({sign, "verify", "--trust", pki + "/ca.pem", (dir / "pkg.sh").string()}), 1);
  EXPECT_EQ(run({sign, "sign", "--cert", pki + "/codesign.pem", "--key", pki + "/codesign-key.pem", "--out",
                 (dir / "signed.sh").string(), (dir / "pkg.sh").string()}),
            0);
  // The signed copy went to a separate file, so pkg.sh stays unsigned for the later steps.
  EXPECT_EQ(run({sign, "verify", "--trust", pki + "/ca.pem", (dir / "signed.sh").string()}), 0);
  // The server certificate chains to the same root but is not meant for code.
  EXPECT_EQ(run({sign, "sign", "--cert", pki + "/server.pem", "--key", pki + "/server-key.pem", "--out",
                 (dir / "server-signed.sh").string(), (dir / "pkg.sh").string()}),
            0);
  // Signing with the server certificate succeeds above; it is verification that has to reject it.
  EXPECT_EQ(run({sign, "verify", "--trust", pki + "/ca.pem", (dir / "server-signed.sh").string()}), 1);
  // Leaves out --key, and the next call names an unknown command; both count as wrong usage.
  EXPECT_EQ(run({sign, "sign", "--cert", pki + "/codesign.pem", (dir / "pkg.sh").string()}), 2);
  EXPECT_EQ(run({sign, "bogus"}), 2);
  // The signed script still runs: the shell stops at its exit and never reads the trailer.
  EXPECT_EQ(run({"/bin/sh", (dir / "signed.sh").string()}), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaly::service::testing

namespace tessaly::service::testing {
namespace {

// The sample catalog as the program sees it: complete, reachable, true sizes, signed packages.
TEST(SampleCatalog, WalkEverythingItOffers) {
  const fs::path sample = TESSALY_TEST_SAMPLE_DIR;
  // Stops here when the sample has not been built, since everything after it would fail for the
  // same reason.
  ASSERT_TRUE(fs::exists(sample / "catalog.json")) << "build the tessaly_sample target";
  ServiceProcess service(sample);
  ASSERT_TRUE(service.started());
  const Reply list = Fetch(service.catalog() + "/soft/kovani/list");
  ASSERT_EQ(list.status, 200);
  const Json::Value answer = Parse(list.body);
  const Json::Value& apps = answer["data"];
  EXPECT_GE(apps.size(), 36u);

  const std::set<std::string> categories = {"推荐安装", "影音娱乐",   "驱动下载", "下载工具类", "病毒防护类", "银行网银类",
                                            "浏览器",   "即时通讯类", "办公类",   "影音图像编辑类", "语言翻译类", "输入法",
                                            "系统美化类", "解压软件", "插件",     "股票理财类", "游戏相关"};
  // Collects the categories that occur in the catalog, to be compared with the expected set after
  // the loop.
  std::set<std::string> seen;
  int recommendedWithAnother = 0, recommendedOnly = 0, withPath = 0, withFewerShots = 0;
  const fs::path downloads = FreshDir("sample-walk");
  for (const Json::Value& app : apps) {
    const std::string id = app["id"].asString();
    // These fields must be filled for every application; path and imgs may be empty or short and
    // are only tallied below.
    for (const char* key : {"id", "name", "info", "des", "version", "updated_at", "args", "url", "icon", "size"}) {
      EXPECT_FALSE(app[key].asString().empty()) << id << " " << key;
    }
    bool recommended = false;
    for (const Json::Value& t : app["type"]) {
      seen.insert(t.asString());
      recommended = recommended || t.asString() == "推荐安装";
    }
    // An application typed 推荐安装 and 浏览器 counts here, one typed only 推荐安装 on the next line.
    if (recommended && app["type"].size() > 1) ++recommendedWithAnother;
    if (recommended && app["type"].size() == 1) ++recommendedOnly;
    if (!app["path"].asString().empty()) ++withPath;
    if (app["imgs"].size() < 3) ++withFewerShots;

    const Reply package = Fetch(app["url"].asString());
    ASSERT_EQ(package.status, 200) << id;
    // The listed size must equal the number of bytes actually received, written as a decimal
    // string.
    EXPECT_EQ(std::to_string(package.body.size()), app["size"].asString()) << id;
    // Saved under its id because one of these packages is run from here after the loop.
    const fs::path local = downloads / (id + ".sh");
    WriteFile(local, package.body);
    // Checks the bytes as downloaded, so a signature lost or damaged on the way through the
    // service would show.
    EXPECT_EQ(platform::CheckPackageTrust(local, TESSALY_TEST_PKI_DIR "/ca.pem"), platform::TrustResult::Trusted) << id;

    std::vector<std::string> images = {app["icon"].asString()};
    for (const Json::Value& img : app["imgs"]) images.push_back(img.asString());
    for (const std::string& url : images) {
      const Reply image = Fetch(url);
      EXPECT_EQ(image.status, 200) << url;
      // The first four bytes of a PNG file, so an error page served with status 200 does not pass
      // as an image.
      EXPECT_EQ(image.body.substr(0, 4), "\x89PNG") << url;
    }
  }
  // Keeps only the seen categories that are expected. The lists are equal only if all expected
  // ones occurred; extra ones are ignored. Both come from sorted sets, so their order matches.
  EXPECT_EQ(std::vector<std::string>(categories.begin(), categories.end()),
            [&] {
              std::vector<std::string> known;
              for (const auto& name : seen) if (categories.count(name)) known.push_back(name);
              return known;
            }());
  // These minimums make sure the sample contains the variety counted above, such as entries with
  // fewer than three screenshots.
  EXPECT_GE(recommendedWithAnother, 5);
  EXPECT_GE(recommendedOnly, 1);
  EXPECT_GE(withPath, 10);
  EXPECT_GE(withFewerShots, 1);

  // Run one as the installer worker would: quoted package, the catalog's arguments, then the
  // install-path argument with the install folder right after it.
  const Json::Value& first = apps[0];
  // The folder name contains a space and goes into the command unquoted, unlike the package path.
  // The log is looked up under the full name, so a package that stopped at the space would fail.
  const fs::path folder = downloads / "install folder";
  const std::string command = platform::ShellQuote((downloads / (first["id"].asString() + ".sh")).string()) + " " +
                              first["args"].asString() + " " + first["path"].asString() + folder.string();
  // A download arrives without the execute bit, as it would for the engine.
  fs::permissions(downloads / (first["id"].asString() + ".sh"), fs::perms::owner_exec, fs::perm_options::add);
  // Must be set before the child starts, because a process receives its environment at launch.
  setenv("TESSALY_SAMPLE_SECONDS", "0", 1);
  auto child = platform::ProcessGroupChild::StartShell(command);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(), 0);
  // The log is expected inside the chosen install folder, which shows that the package honoured
  // the path argument.
  const std::string log = ReadFile(folder / "tessaly-sample" / first["id"].asString() / "install.log");
  EXPECT_NE(log.find("id=" + first["id"].asString()), std::string::npos) << log;
  EXPECT_NE(log.find("arg1=" + first["args"].asString()), std::string::npos) << log;
  EXPECT_NE(log.find("finished="), std::string::npos) << log;
  EXPECT_EQ(service.Stop(), 0);
  fs::remove_all(downloads);
}

}  // namespace
}  // namespace tessaly::service::testing
