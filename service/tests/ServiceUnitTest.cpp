/*
 * Exercises the service's parts one at a time: range headers, file paths, options, report text and
 * the catalog answer, then a running service. The early tests call plain functions and compare
 * results, often from tables that name the failing input. Tests that need files build a folder
 * under the temporary directory, with the process id in its name so that parallel runs stay apart,
 * and remove it at the end. The last test starts a CatalogService, sends it requests over
 * loopback, and reads what it printed and logged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <json/reader.h>
#include <iostream>
#include <memory>
#include <sstream>

#include "service/src/CatalogData.h"
#include "service/src/CatalogService.h"
#include "service/src/FileServing.h"
#include "service/src/Options.h"
#include "service/src/ReportLog.h"

namespace tessaly::service {
namespace {

namespace fs = std::filesystem;
using Kind = RangeDecision::Kind;

// Whole answers a header that is malformed, names another unit or asks for several ranges.
// Unsatisfiable answers a well-formed range that holds no byte of the file. A suffix counts from
// the end: "bytes=-100" of 1000 bytes starts at 1000 - 100 = 900 and ends at 999. A number too
// large for 64 bits still counts as a number: as a start it lies past the end, as an end it is cut
// to 999.
TEST(DecideRange, Table) {
  struct Case {
    const char* header;
    std::uint64_t size;
    Kind kind;
    // Both positions are inclusive, so the last byte of a 1000-byte file is 999. They are compared
    // for Partial rows only; the zeros elsewhere are filler.
    std::uint64_t first, last;
  };
  const Case cases[] = {
      {"bytes=0-99", 1000, Kind::Partial, 0, 99},
      {"bytes=100-199", 1000, Kind::Partial, 100, 199},
      {"bytes=900-", 1000, Kind::Partial, 900, 999},
      {"bytes=-100", 1000, Kind::Partial, 900, 999},
      {"bytes=-5000", 1000, Kind::Partial, 0, 999},  // suffix longer than the file: all of it
      {"bytes=990-5000", 1000, Kind::Partial, 990, 999},
      {"bytes=999-999", 1000, Kind::Partial, 999, 999},
      {"BYTES = 1-2", 1000, Kind::Whole, 0, 0},  // spaces before "=": not the bytes unit
      {"Bytes=1-2", 1000, Kind::Partial, 1, 2},
      {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=5000-6000", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=-10", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-99999999999999999999999", 1000, Kind::Partial, 0, 999},
      {"bytes=5-2", 1000, Kind::Whole, 0, 0},
      {"bytes=0-1,5-9", 1000, Kind::Whole, 0, 0},
      {"items=0-5", 1000, Kind::Whole, 0, 0},
      {"bytes=abc", 1000, Kind::Whole, 0, 0},
      {"bytes=-", 1000, Kind::Whole, 0, 0},
      {"bytes=1-2-3", 1000, Kind::Whole, 0, 0},
      {"bytes=+1-2", 1000, Kind::Whole, 0, 0},
      {"", 1000, Kind::Whole, 0, 0},
  };
  for (const Case& c : cases) {
    const RangeDecision d = DecideRange(c.header, c.size);
    EXPECT_EQ(d.kind, c.kind) << c.header;
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(d.first, c.first) << c.header;
      EXPECT_EQ(d.last, c.last) << c.header;
    }
  }
}

// A name must lead to a regular file below the root and be spelled plainly. The folder holds real
// files outside "files", so an escaping name is refused for where it leads and not because its
// target is absent.
TEST(ResolveFile, StaysInsideTheServedTree) {
  const fs::path base = fs::temp_directory_path() / ("tessaly-resolve-" + std::to_string(getpid()));
  fs::create_directories(base / "files" / "apps" / "1");
  fs::create_directories(base / "outside");
  std::ofstream(base / "files" / "apps" / "1" / "a.bin") << "x";
  std::ofstream(base / "outside" / "secret") << "s";
  std::ofstream(base / "catalog.json") << "{}";
  // The link lies inside the served tree but its target does not, which a check of the name alone
  // would miss.
  fs::create_symlink(base / "outside" / "secret", base / "files" / "link");
  // The temporary directory may itself be reached through a link, so the root is resolved before
  // it is compared with resolved files.
  const fs::path root = fs::canonical(base / "files");

  EXPECT_EQ(ResolveFile(root, "apps/1/a.bin"), fs::canonical(root / "apps/1/a.bin"));
  // "apps/1" is a directory. "apps//1/a.bin" and "./apps/1/a.bin" would open the served file, yet
  // their empty and "." parts are refused.
  for (const char* bad : {"", "apps/1", "apps//1/a.bin", "../catalog.json", "apps/../../catalog.json", "./apps/1/a.bin",
                          "apps/1/a.bin/", "link", "missing", "/etc/passwd"}) {
    EXPECT_FALSE(ResolveFile(root, bad)) << bad;
  }
  fs::remove_all(base);
}

TEST(Options, ParsesAndRefuses) {
  ServiceOptions o;
  std::string error;
  // The ports take both ends of the accepted range, 0 and 65535.
  ASSERT_TRUE(ParseOptions({"--data", "d", "--https-port", "0", "--http-port", "65535", "--rate", "200k",
                            "--version-code", "202", "--version-url", "http://x/y", "--quiet", "--threads", "4",
                            "--rate-only", "apps/1/icon.png", "--list-rate", "2k"},
                           o, error))
      << error;
  EXPECT_EQ(o.data, "d");
  EXPECT_EQ(o.httpsPort, 0);
  EXPECT_EQ(o.httpPort, 65535);
  // The suffix k multiplies by 1024, so 200k is 204800 bytes per second and 2k is 2048.
  EXPECT_EQ(o.rateBytesPerSecond, 200u * 1024);
  EXPECT_EQ(o.rateOnly, "apps/1/icon.png");
  EXPECT_EQ(o.listRateBytesPerSecond, 2048u);
  EXPECT_EQ(o.versionCode, 202);
  EXPECT_EQ(o.versionUrl, "http://x/y");
  EXPECT_TRUE(o.quiet);

  // Rows with a complete "--data d" are refused for what follows it, such as port 65536, one above
  // the limit. The others lack the data folder or its value.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--https-port", "1"},
      {"--data", "d", "--https-port", "65536"},
      {"--data", "d", "--http-port", "-1"},
      {"--data", "d", "--rate", "12q"},
      {"--data", "d", "--rate", "99999999999999999999m"},
      {"--data", "d", "--list-rate", "slow"},
      {"--data", "d", "--rate-only", ""},
      {"--data", "d", "--threads", "0"},
      {"--data", "d", "--threads", "100000"},
      {"--data", "d", "--version-code", "2.5"},
      {"--data", "d", "--bogus", "1"},
      {"--data"},
      {"--data", "d", "stray"},
  };
  for (const auto& args : refused) {
    // Fresh options for each row keep values taken from an earlier row out of the next one.
    ServiceOptions ignored;
    EXPECT_FALSE(ParseOptions(args, ignored, error)) << (args.empty() ? "(none)" : args.back());
  }
}

TEST(ReportText, Utf8AndBase64) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("名字 \xF0\x9F\x98\x80"));
  // In order: two sequences cut short, an overlong form, a surrogate, a code point above U+10FFFF,
  // a byte that UTF-8 never uses, and a continuation byte without a lead.
  for (const char* bad : {"\xC3", "\xE5\x90", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  // The length is passed because the zero byte would otherwise end the string. The bits regroup as
  // 63, 48, 0 and 16, which are "/wAQ".
  EXPECT_EQ(Base64(std::string("\xFF\x00\x10", 3)), "/wAQ");

  Json::Value entry(Json::objectValue);
  // These bytes are not valid UTF-8 and cannot stand in a JSON string as they are, so the body
  // goes under another key in Base64.
  AddBody(entry, std::string("\xFF\xFE", 2));
  EXPECT_FALSE(entry.isMember("body"));
  EXPECT_EQ(entry["body_base64"].asString(), "//4=");
}

TEST(ListAnswer, PointsBackAtTheServiceAndFillsSizes) {
  const fs::path dir = fs::temp_directory_path() / ("tessaly-list-" + std::to_string(getpid()));
  fs::create_directories(dir / "files");
  // The stream is a temporary and closes at the end of the statement, so all 1234 bytes are on
  // disk before the size is asked for.
  std::ofstream(dir / "files" / "p.sh") << std::string(1234, 'x');
  // The third entry names a file that is never created, and the trailing 5 is no object; neither
  // may spoil the loading or the answer.
  std::ofstream(dir / "catalog.json") << R"({"msg":"success","token":"t","data":[
    {"id":"1","url":"files/p.sh","icon":"/files/i.png","imgs":["files/s1.png","https://elsewhere/s2.png"]},
    {"id":"2","url":"files/p.sh","size":"77"},
    {"id":"3","url":"files/missing.sh"}, 5]})";
  Json::Value catalog;
  std::string error;
  ASSERT_TRUE(LoadCatalog(dir, catalog, error)) << error;
  const std::string text = ListAnswer(catalog, dir, BaseUrl("https", "127.0.0.1", 4433));
  Json::Value answer;
  std::istringstream in(text);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &answer, &error)) << error;
  const Json::Value& a = answer["data"][0];
  EXPECT_EQ(a["url"].asString(), "https://127.0.0.1:4433/files/p.sh");
  EXPECT_EQ(a["icon"].asString(), "https://127.0.0.1:4433/files/i.png");
  EXPECT_EQ(a["imgs"][0].asString(), "https://127.0.0.1:4433/files/s1.png");
  EXPECT_EQ(a["imgs"][1].asString(), "https://elsewhere/s2.png");
  EXPECT_EQ(a["size"].asString(), "1234");
  EXPECT_EQ(answer["data"][1]["size"].asString(), "77");  // a given size is the catalog's word
  EXPECT_FALSE(answer["data"][2].isMember("size"));
  EXPECT_FALSE(answer["data"][1].isMember("icon"));  // nothing is added that was not there
  EXPECT_FALSE(answer["data"][1].isMember("imgs"));
  EXPECT_EQ(answer["msg"].asString(), "success");

  // A wildcard listening address is no use to a client as a destination, so loopback replaces it.
  // An IPv6 address needs brackets to part its colons from the port's.
  EXPECT_EQ(BaseUrl("http", "0.0.0.0", 80), "http://127.0.0.1:80");
  EXPECT_EQ(BaseUrl("http", "::1", 80), "http://[::1]:80");

  // Text that is not JSON, a "data" that is no array, and a root that is no object.
  for (const char* bad : {"not json", R"({"data":{}})", "[1,2]"}) {
    std::ofstream(dir / "catalog.json", std::ios::trunc) << bad;
    EXPECT_FALSE(LoadCatalog(dir, catalog, error)) << bad;
  }
  // A missing catalog, unlike a broken one, loads as an empty list and replaces the entries loaded
  // before.
  fs::remove(dir / "catalog.json");
  ASSERT_TRUE(LoadCatalog(dir, catalog, error));
  EXPECT_EQ(catalog["data"].size(), 0u);
  fs::remove_all(dir);
}

// Every refusal leaves one line, whatever its method: a report that reached its handler in the
// report log, anything refused before or outside a handler on standard output.
TEST(Refusals, EachLeavesOneLine) {
  const fs::path dir = fs::temp_directory_path() / ("tessaly-refusals-" + std::to_string(getpid()));
  fs::create_directories(dir);
  ServiceOptions options;
  options.data = dir;
  // Port 0 lets the system pick a free port, so the client asks the service for the real one after
  // Start.
  options.httpsPort = options.httpPort = 0;
  options.cert = TESSALY_TEST_PKI_DIR "/server.pem";
  options.key = TESSALY_TEST_PKI_DIR "/server-key.pem";
  options.reportLog = dir / "reports.jsonl";
  options.threads = 2;
  std::ostringstream printed;
  // Standard output is captured before the service exists and given back after the block has
  // destroyed it, so its threads do not outlive the capture.
  std::streambuf* const saved = std::cout.rdbuf(printed.rdbuf());
  {
    CatalogService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    httplib::Client client("127.0.0.1", service.httpPort());
    struct Case {
      std::string method, path;
      httplib::Headers headers;
      int status;
    };
    const Case cases[] = {
        {"POST", "/no/such/path", {}, 404},
        {"GET", "/no/such/path", {}, 404},
        {"POST", "/Home/tool/statistics", {{"Range", "lines=1-2"}}, 416},  // refused before the handler
        {"POST", "/Home/tool/statistics", {}, 400},                         // refused by the handler
    };
    for (const Case& c : cases) {
      // The headers go with POST only. The body "{bad" is broken JSON, which is what the report
      // handler refuses with 400.
      const auto result = c.method == "GET" ? client.Get(c.path.c_str())
                                            : client.Post(c.path.c_str(), c.headers, "{bad", "application/json");
      ASSERT_TRUE(result) << c.path;
      EXPECT_EQ(result->status, c.status) << c.method << " " << c.path;
    }
    // Stopping comes before the captured text is read, since a line may be written after the
    // client already has its answer.
    service.Stop();
  }
  std::cout.rdbuf(saved);

  std::vector<std::string> refused;
  std::istringstream lines(printed.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"refused\"") != std::string::npos) refused.push_back(line);
  }
  // Four requests give three lines here: the 400 came from the handler and belongs in the report
  // log.
  ASSERT_EQ(refused.size(), 3u) << printed.str();
  // A line is written once its answer went out, so a busy machine may reorder them.
  for (const char* expected : {"\"method\":\"POST\",\"path\":\"/no/such/path\",\"refused\":404",
                               "\"method\":\"GET\",\"path\":\"/no/such/path\",\"refused\":404",
                               "\"path\":\"/Home/tool/statistics\",\"refused\":416"}) {
    // One match for each text, with three lines in total, rules out both a missing and a doubled
    // line.
    EXPECT_EQ(std::count_if(refused.begin(), refused.end(),
                            [&](const std::string& line) { return line.find(expected) != std::string::npos; }),
              1)
        << expected << "\n" << printed.str();
  }
  std::ifstream log(dir / "reports.jsonl");
  std::vector<std::string> reports;
  for (std::string line; std::getline(log, line);) reports.push_back(line);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("\"status\":400"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaly::service
