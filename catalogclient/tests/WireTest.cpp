// Every request of the library against real servers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "catalogclient/ImageDownload.h"
#include "catalogclient/Library.h"
#include "catalogclient/tests/ClientFixture.h"
#include "platform/CodePage.h"
#include "tessaly/BuildSettings.h"

namespace tessnet {
namespace {

using tessaly::testing::Recorded;
using tessaly::testing::Reply;
using tessaly::testing::TestServer;

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Reply Json(std::string body, int status = 200) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// The tests lean on the fixture for two recording servers, catalog_ and tool_, for certificates in
// pki_, for a scratch folder in dir_ and for EditSettings. Their request counts assume that both
// recordings are empty when a test starts.
class Wire : public ClientFixture {};

TEST_F(Wire, ListQueryIsAGetWithItsContentTypeAndFillsTheSession) {
  catalog_->Respond(Json(R"({"msg":"成功","token":"st","data":[{"id":"1","name":"微信","silent":true,
      "imgs":["https://x/1.png"],"type":["推荐安装"]},{"id":"2","name":"QQ音乐"}]})"));
  CatalogSession* session = nullptr;
  ASSERT_TRUE(AppInfo_Query(&session));
  // A fatal check, because the lines below dereference the pointer.
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->msg, "成功");
  EXPECT_EQ(session->token, "st");
  ASSERT_EQ(session->records.size(), 2u);
  EXPECT_EQ(session->records[0].name, "微信");
  // The JSON value true arrives as the integer 1.
  EXPECT_EQ(session->records[0].silent, 1);
  EXPECT_EQ(session->records[0].type, std::vector<std::string>{"推荐安装"});
  EXPECT_EQ(session->records[1].name, "QQ音乐");

  const auto requests = catalog_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/soft/kovani/list");
  EXPECT_EQ(requests[0].Header("content-type"), "application/json;charset=UTF-8");
  // The token line carries no header name, so it never reaches the service.
  for (const auto& [name, value] : requests[0].headers) {
    EXPECT_EQ(name.find(MachineToken()), std::string::npos) << name;
    EXPECT_EQ(value.find(MachineToken()), std::string::npos) << name << ": " << value;
  }
}

// The steps run in order on one session, so each row's expected values build on the rows before
// it. For example, msg stays m1 through the first step because 5 is not a text, becomes m2 in the
// second, and stays m2 to the end because no later answer that parses carries a msg.
TEST_F(Wire, ListAnswersReplaceOrKeepTheSessionAsTheyParse) {
  CatalogSession* session = nullptr;
  catalog_->Respond(Json(R"({"msg":"m1","token":"t1","data":[{"id":"a"},{"id":"b"}]})"));
  ASSERT_TRUE(AppInfo_Query(&session));
  // The library refills one session in place. Later queries must hand back this same pointer, and
  // through it the test also sees what a failed query leaves behind.
  CatalogSession* const only = session;

  const struct {
    const char* name;
    std::optional<Reply> reply;  // nothing: the service is down
    bool result;
    std::size_t records;
    const char* msg;
    const char* token;
  } steps[] = {
      {"msg and token not texts: kept", Json(R"({"msg":5,"data":[{"id":"c"}]})"), true, 1, "m1", "t1"},
      {"empty data", Json(R"({"msg":"m2","token":"t2","data":[]})"), true, 0, "m2", "t2"},
      {"no data", Json(R"({"token":"t3"})"), true, 0, "m2", "t3"},
      {"refill", Json(R"({"data":[{"id":"d"},{"id":"e"}]})"), true, 2, "m2", "t3"},
      {"service down: records stay", std::nullopt, false, 2, "m2", "t3"},
      {"HTML error page: records emptied", Reply{502, "<html>bad gateway</html>", "text/html", {}, {}}, false, 0,
       "m2", "t3"},
      {"malformed JSON", Json(R"({"data":[{"id":"f"})"), false, 0, "m2", "t3"},
      {"error status with a list still parses", Json(R"({"data":[{"id":"g"}]})", 500), true, 1, "m2", "t3"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The step with the service down points catalogUrl at a closed address, so each step that has
    // a reply must point it back at the server.
    if (step.reply) {
      catalog_->Respond(*step.reply);
      EditSettings([&](Settings& s) { s.catalogUrl = catalog_->Url(); });
    } else {
      EditSettings([](Settings& s) { s.catalogUrl = tessaly::testing::ClosedUrl(); });
    }
    session = nullptr;
    EXPECT_EQ(AppInfo_Query(&session), step.result);
    // With the service down, the pointer handed back is left unchecked; the state is then read
    // through the one saved from the first query.
    if (step.reply) {
      EXPECT_EQ(session, only);
    }
    EXPECT_EQ(only->records.size(), step.records);
    EXPECT_EQ(only->msg, step.msg);
    EXPECT_EQ(only->token, step.token);
  }
}

TEST_F(Wire, AnswersAtTheCeilingParseAndLargerOnesAreCutButDelivered) {
  // A ceiling of the test's own, through the settings as the build's reaches the requests.
  constexpr std::size_t kCeiling = 300'000;
  EditSettings([](Settings& s) { s.answerCeiling = kCeiling; });
  // Header bytes as the server sends them, measured with a body of the same number of digits.
  catalog_->Respond(Json(std::string(200'000, ' ')));
  Answer probe;
  ASSERT_EQ(FetchList(CurrentSettings(), MachineToken(), probe), Delivery::Delivered);
  // An Answer counts header bytes along with the body, so the probe's size less its 200,000 body
  // bytes gives the header's share. The later bodies are sized by subtracting it, which makes the
  // whole answer, not the body, land on the chosen byte.
  const std::size_t head = probe.size() - 200'000;

  // Pads the des text until the body is exactly total bytes long. The fixed text takes 26 bytes in
  // front and 4 behind, so a total of 100 gets 70 letters. A total below 30 would wrap the
  // unsigned subtraction into a huge count.
  const auto listOf = [](std::size_t total) {
    std::string body = R"({"data":[{"id":"x","des":")";
    const std::string tail = R"("}]})";
    body.append(total - body.size() - tail.size(), 'd');
    return body + tail;
  };
  const struct {
    std::size_t answerBytes;
    bool parses;
  } cases[] = {{kCeiling - 1, true}, {kCeiling, false}};
  // The ceiling itself is out of reach: an answer of 299,999 bytes arrives whole, while at 300,000
  // the last piece is dropped and the JSON is left without its end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answerBytes);
    catalog_->Respond(Json(listOf(c.answerBytes - head)));
    Answer answer;
    ASSERT_EQ(FetchList(CurrentSettings(), MachineToken(), answer), Delivery::Delivered);
    EXPECT_EQ(answer.size() == c.answerBytes, c.parses) << "the piece that would reach the ceiling is dropped";
    EXPECT_LT(answer.size(), kCeiling);
    // The server gives the same reply again, now to a query that also parses it. A cut list fails
    // to parse, yet the session is still handed back, with its records emptied.
    CatalogSession* session = nullptr;
    EXPECT_EQ(AppInfo_Query(&session), c.parses);
    EXPECT_NE(session, nullptr);
    EXPECT_EQ(session->records.size(), c.parses ? 1u : 0u);
  }
  // Well over the ceiling: pieces past it are dropped, the transfer still counts as delivered.
  catalog_->Respond(Json(listOf(kCeiling + 200'000)));
  Answer answer;
  EXPECT_EQ(FetchList(CurrentSettings(), MachineToken(), answer), Delivery::Delivered);
  EXPECT_LT(answer.size(), kCeiling);
  // libcurl hands over a body in pieces of at most 16 KiB, so what is kept must end less than one
  // piece below the ceiling: 300,000 - 16,384 = 283,616, which is above this bound of 280,000.
  EXPECT_GT(answer.size(), kCeiling - 20'000);
  EXPECT_TRUE(answer.Cut());

  // 360 applications of about 1 KiB each: the start and the end of the list must not join
  // into records that mix two applications.
  std::string many = R"({"data":[)";
  // The des texts alone add up to 360,000 bytes, so the ceiling of 300,000 is sure to cut the list
  // somewhere among its records.
  for (int i = 0; i < 360; ++i) {
    if (i > 0) many += ',';
    many += R"({"id":")" + std::to_string(i) + R"(","name":"app)" + std::to_string(i) + R"(","des":")" +
            std::string(1000, 'd') + R"(","url":"http://h/)" + std::to_string(i) + R"(.sh","type":["推荐安装"]})";
  }
  many += "]}";
  catalog_->Respond(Json(many));
  CatalogSession* session = nullptr;
  // Complete records ahead of the cut are not salvaged: the parse fails as a whole and the list
  // ends up empty.
  EXPECT_FALSE(AppInfo_Query(&session));
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->records.empty());
}

// A large catalog is no network fault: 20,000 applications as long as the sample's (about 640
// bytes each in its list answer) arrive whole under the build's ceiling.
TEST_F(Wire, TwentyThousandApplicationsFitTheBuildsCeiling) {
  // The test says something about the build only while the fixture leaves the build's ceiling in
  // place, so this is checked first.
  EXPECT_EQ(CurrentSettings().answerCeiling, static_cast<std::size_t>(tessaly::settings::kAnswerCeiling));
  constexpr int kApps = 20'000;
  std::string list = R"({"msg":"成功","token":"t","data":[)";
  for (int i = 0; i < kApps; ++i) {
    // Ids run from 100000 to 119999, all six digits long, so every entry has the same length and
    // the list grows evenly with the count.
    const std::string id = std::to_string(100000 + i);
    const std::string files = "https://127.0.0.1:18443/files/apps/" + id;
    if (i > 0) list += ',';
    list += R"({"id":")" + id + R"(","name":"星河音乐)" + id + R"(","info":"海量正版曲库，无损音质随心听",)" +
            R"("des":"星河音乐收录千万首正版歌曲，支持无损音质、歌词同步与离线下载。内置智能推荐，根据你的口味每天更新歌单。",)" +
            R"("version":"5.2.1","updated_at":"2026-11-02","url":")" + files + "/setup-" + id + R"(.sh","icon":")" +
            files + R"(/icon.png","size":"3145728","args":"--silent","path":"--target=","silent":1,"imgs":[")" +
            files + R"(/shot-1.png",")" + files + R"(/shot-2.png",")" + files + R"(/shot-3.png"],)" +
            R"("type":["推荐安装","影音娱乐"]})";
  }
  list += "]}";
  // Guards the premise: 20,000 entries of 640 bytes make at least 12,800,000 bytes. The size
  // counts bytes, and each Chinese character takes three of them in UTF-8, so shortening the texts
  // above can fail this check.
  ASSERT_GE(list.size(), static_cast<std::size_t>(kApps) * 640);
  catalog_->Respond(Json(list));
  CatalogSession* session = nullptr;
  ASSERT_TRUE(AppInfo_Query(&session));
  ASSERT_EQ(session->records.size(), static_cast<std::size_t>(kApps));
  // The last id, 119999, shows that the tail of the list arrived, which a right count alone would
  // not.
  EXPECT_EQ(session->records.back().id, std::to_string(100000 + kApps - 1));
  EXPECT_EQ(session->records.back().imgs.size(), 3u);
}

// One call sends two different bodies built from the same items: the catalog service gets only the
// ids, the tool service gets an object for each item. The bodies are compared byte for byte, so
// the three-space indent, the sorted keys, the space before each colon and the final newline are
// all part of what is expected. An empty list is sent as null, not as an empty array.
TEST_F(Wire, OperationReportsPostStyledJsonToBothServices) {
  const std::string token = MachineToken();
  ASSERT_EQ(token.size(), 32u);
  const struct {
    // The initializers fill an item in the order version, size, id, name, as the expected bodies
    // show: "3.9.1", "204800", "7" and then the name.
    std::vector<ReportItem> items;
    std::string catalogBody;
    std::string toolBody;
  } cases[] = {
      {{},
       "{\n   \"data\" : null,\n   \"token\" : \"" + token + "\"\n}\n",
       "{\n   \"data\" : null,\n   \"token\" : \"" + token + "\"\n}\n"},
      {{{"3.9.1", "204800", "7", "微信"}, {"1.0", "12", "8", "QQ \"音乐\""}},
       "{\n   \"data\" : [ \"7\", \"8\" ],\n   \"token\" : \"" + token + "\"\n}\n",
       "{\n   \"data\" : [\n      {\n         \"name\" : \"微信\",\n         \"size\" : \"204800\",\n"
       "         \"softwareid\" : \"7\",\n         \"version\" : \"3.9.1\"\n      },\n      {\n"
       "         \"name\" : \"QQ \\\"音乐\\\"\",\n         \"size\" : \"12\",\n         \"softwareid\" : \"8\",\n"
       "         \"version\" : \"1.0\"\n      }\n   ],\n   \"token\" : \"" + token + "\"\n}\n"},
      // Empty texts stay empty; a byte that is no character becomes U+FFFD.
      {{{"", "", "", "\xFF坏"}},
       "{\n   \"data\" : [ \"\" ],\n   \"token\" : \"" + token + "\"\n}\n",
       "{\n   \"data\" : [\n      {\n         \"name\" : \"\xEF\xBF\xBD坏\",\n         \"size\" : \"\",\n"
       "         \"softwareid\" : \"\",\n         \"version\" : \"\"\n      }\n   ],\n   \"token\" : \"" +
           token + "\"\n}\n"},
  };
  // The servers keep their recordings from case to case, so each call must add exactly one request
  // to each of them, and the newest one is at the back.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    // The case is const, so the call gets the address of a copy it may write to.
    std::vector<ReportItem> items = c.items;
    EXPECT_TRUE(App_Operation_Response(&items));
    const auto atCatalog = catalog_->Requests();
    const auto atTool = tool_->Requests();
    ASSERT_EQ(atCatalog.size(), seen + 1);
    ASSERT_EQ(atTool.size(), seen + 1);
    const Recorded& toCatalog = atCatalog.back();
    const Recorded& toTool = atTool.back();
    EXPECT_EQ(toCatalog.method, "POST");
    EXPECT_EQ(toCatalog.path, "/soft/kovani/checked");
    EXPECT_EQ(toCatalog.Header("content-type"), "application/json");
    EXPECT_EQ(toCatalog.Header("content-length"), std::to_string(c.catalogBody.size()));
    EXPECT_EQ(toCatalog.body, c.catalogBody);
    EXPECT_EQ(toTool.method, "POST");
    EXPECT_EQ(toTool.path, "/Home/Software/setupScript");
    EXPECT_EQ(toTool.Header("content-type"), "application/json");
    EXPECT_EQ(toTool.body, c.toolBody);
    ++seen;
  }
}

TEST_F(Wire, InstallReportsPostJsonThenAFormOfFivePartsInOrder) {
  // The order here is id, version, size, name, unlike ReportItem, where the id comes third. All
  // the fields are texts, so the compiler would not notice a mix-up.
  InstallReport report{"42", "版本2", "1048576", "迅雷 X"};
  EXPECT_TRUE(App_Install_Response(&report));

  const auto atCatalog = catalog_->Requests();
  ASSERT_EQ(atCatalog.size(), 1u);
  EXPECT_EQ(atCatalog[0].method, "POST");
  EXPECT_EQ(atCatalog[0].path, "/soft/kovani/success");
  EXPECT_EQ(atCatalog[0].Header("content-type"), "application/json;charset=UTF-8");
  EXPECT_EQ(atCatalog[0].body, "{\n   \"data\" : \"42\",\n   \"token\" : \"" + MachineToken() + "\"\n}\n");

  const auto atTool = tool_->Requests();
  ASSERT_EQ(atTool.size(), 1u);
  EXPECT_EQ(atTool[0].method, "POST");
  EXPECT_EQ(atTool[0].path, "/Home/Software/ifSuccess");
  // Only the start of the header is compared, because the boundary after it is generated for the
  // request. Searching backwards from position 0 can match nowhere but at the very start.
  EXPECT_EQ(atTool[0].Header("content-type").rfind("multipart/form-data; boundary=", 0), 0u)
      << atTool[0].Header("content-type");
  // The parts are compared by index, so their order counts as well as their content. It differs
  // from the order of the report's fields: the name comes before the version and the size.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"token", MachineToken()}, {"data", "42"}, {"name", "迅雷 X"}, {"version", "版本2"}, {"size", "1048576"}};
  ASSERT_EQ(atTool[0].parts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(atTool[0].parts[i].name, expected[i].first);
    EXPECT_EQ(atTool[0].parts[i].content, expected[i].second);
    // With neither a file name nor a content type, a part is an ordinary form field and not a file
    // upload.
    EXPECT_EQ(atTool[0].parts[i].filename, "");
    EXPECT_EQ(atTool[0].parts[i].contentType, "");
  }
}

TEST_F(Wire, StartReportSaysWhetherItWasDelivered) {
  std::string id = "99";
  tool_->Respond(Json("{}", 500));  // any status counts as delivered
  EXPECT_TRUE(App_Setup_Response(&id));
  const auto atTool = tool_->Requests();
  ASSERT_EQ(atTool.size(), 1u);
  EXPECT_EQ(atTool[0].method, "POST");
  EXPECT_EQ(atTool[0].path, "/Home/Software/updSetuptime");
  EXPECT_EQ(atTool[0].Header("content-type"), "application/json");
  EXPECT_EQ(atTool[0].body, "{\n   \"softwareid\" : \"99\",\n   \"token\" : \"" + MachineToken() + "\"\n}\n");
  // This report goes to the tool service alone, whereas the operation and install reports go to
  // both services.
  EXPECT_TRUE(catalog_->Requests().empty());
}

TEST_F(Wire, WithTheServicesDownReportsStillAnswerAsUsual) {
  EditSettings([](Settings& s) {
    s.catalogUrl = tessaly::testing::ClosedUrl();
    s.toolUrl = tessaly::testing::ClosedUrl();
  });
  std::vector<ReportItem> items = {{"1", "2", "3", "名字"}};
  InstallReport report{"3", "1", "2", "名字"};
  std::string id = "3";
  // The operation and install calls answer true although nothing arrived, so a caller cannot learn
  // from them whether a report was delivered. Of the three, only the setup call's result tells.
  EXPECT_TRUE(App_Operation_Response(&items));
  EXPECT_TRUE(App_Install_Response(&report));
  EXPECT_FALSE(App_Setup_Response(&id));
}

TEST_F(Wire, TlsAcceptsOnlyTheTrustedCaForTheRightHost) {
  catalog_->Respond(Json(R"({"data":[{"id":"1"}]})"));
  const struct {
    const char* name;
    std::filesystem::path cert;
    std::filesystem::path key;
    bool passes;
  } cases[] = {
      {"test CA, right host", pki_.serverCert, pki_.serverKey, true},
      {"unknown CA", pki_.strangerCert, pki_.strangerKey, false},
      {"wrong host name", pki_.wrongHostCert, pki_.wrongHostKey, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a server of its own, so its recording holds this case's requests and no
    // others, and no connection accepted for one certificate can serve the next case.
    auto server = TestServer::StartHttps(c.cert, c.key);
    ASSERT_TRUE(server);
    server->Respond(Json(R"({"data":[{"id":"1"}]})"));
    const std::string url = server->Url();
    // List, reports and probe all go to this one server, so its certificate decides all three.
    EditSettings([&](Settings& s) {
      s.catalogUrl = url;
      s.probeUrl = url + "/";
    });
    CatalogSession* session = nullptr;
    EXPECT_EQ(AppInfo_Query(&session), c.passes);
    EXPECT_EQ(GetNetWorkCondition(), c.passes);
    std::vector<ReportItem> none;
    EXPECT_TRUE(App_Operation_Response(&none));
    // The call above returns true even when delivery fails, so delivery is judged by what the
    // server recorded. The requests are filtered by path because in the passing case the list
    // query and the probe are recorded too.
    std::size_t arrived = 0;
    for (const Recorded& r : server->Requests()) arrived += r.path == "/soft/kovani/checked" ? 1 : 0;
    EXPECT_EQ(arrived, c.passes ? 1u : 0u) << "reports never go to an unverified peer";
  }
}

TEST_F(Wire, ProbeIsABodilessGetAndAnyStatusCounts) {
  catalog_->Respond(Json("not found", 404));
  EXPECT_TRUE(GetNetWorkCondition());
  const auto requests = catalog_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The probe goes out as HEAD, so the answer brings no body along. A 404 is still an answer and
  // proves that the network works.
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].path, "/");

  // The result turns false only here, where nobody answers at all.
  EditSettings([](Settings& s) { s.probeUrl = tessaly::testing::ClosedUrl() + "/"; });
  EXPECT_FALSE(GetNetWorkCondition());
}

TEST_F(Wire, ImageDownloadCreatesOnlyWholeSuccessfulFiles) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100'000, 'p');
  tool_->Respond([png](const Recorded& r) {
    if (r.path == "/ok.png") return Reply{200, png, "image/png", {}, {}};
    // The last member breaks the connection after 5,000 of the 100,008 body bytes. The status is
    // 200 all the same, so the client has to notice the missing bytes rather than rely on the
    // status.
    if (r.path == "/cut.png") return Reply{200, png, "image/png", {}, std::size_t{5000}};
    // The redirect leads to an image that would download well, so a failure here can only mean
    // that it was not followed.
    if (r.path == "/moved.png") return Reply{302, "moved", "text/plain", {{"Location", "/ok.png"}}, {}};
    return Reply{404, "<html>missing</html>", "text/html", {}, {}};
  });
  const std::filesystem::path folder = dir_.path() / "Download" / "7";
  std::filesystem::create_directories(folder);
  // An image request takes a wide path, so the narrow path is converted through the ANSI code
  // page. Using one folder for all the names lets the tests look for leftovers in one place.
  const auto request = [&](const std::string& name, const std::string& url) {
    return ImageRequest{tessaly::platform::Widen((folder / name).string(), tessaly::platform::CodePage::Ansi), url};
  };

  // The rows fail at different points: after an error status, in the middle of a body, at a
  // redirect, on connecting, and on the scheme itself. The last one matters because libcurl can
  // read file URLs unless it is restricted, and a local file would then be copied as if it were an
  // image.
  const struct {
    const char* name;
    std::string url;
    bool result;
  } failures[] = {
      {"missing.png", tool_->Url() + "/missing.png", false},  // error status
      {"cut.png", tool_->Url() + "/cut.png", false},          // connection dropped mid-body
      {"moved.png", tool_->Url() + "/moved.png", false},      // redirects are not followed
      {"down.png", tessaly::testing::ClosedUrl() + "/x.png", false},
      {"local.png", "file:///etc/hostname", false},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    ImageRequest r = request(f.name, f.url);
    EXPECT_EQ(Image_DownLoad(&r), f.result);
    // Checking the folder, not just the target name, also catches a partial file left under some
    // other name.
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing is left behind";
  }

  ImageRequest ok = request("ok.png", tool_->Url() + "/ok.png");
  EXPECT_TRUE(Image_DownLoad(&ok));
  EXPECT_EQ(Slurp(folder / "ok.png"), png);

  // Existing files, even empty ones, and folders are never fetched again.
  const std::size_t before = tool_->Requests().size();
  // False also means that nothing had to be fetched: the file from the successful download above
  // is still there. A caller cannot take false to mean that the image is missing.
  EXPECT_FALSE(Image_DownLoad(&ok));
  std::ofstream(folder / "empty.png").close();
  // The address would deliver a good image, so the refusal comes from the target path alone.
  ImageRequest empty = request("empty.png", tool_->Url() + "/ok.png");
  EXPECT_FALSE(Image_DownLoad(&empty));
  EXPECT_EQ(std::filesystem::file_size(folder / "empty.png"), 0u);
  std::filesystem::create_directory(folder / "dir.png");
  ImageRequest dir = request("dir.png", tool_->Url() + "/ok.png");
  EXPECT_FALSE(Image_DownLoad(&dir));
  // An unchanged count shows that the target is checked before any request is sent.
  EXPECT_EQ(tool_->Requests().size(), before);

  // The missing folder is not created, and it too is noticed before anything is sent.
  ImageRequest noFolder{tessaly::platform::Widen((dir_.path() / "nowhere" / "x.png").string(),
                                                 tessaly::platform::CodePage::Ansi),
                        tool_->Url() + "/ok.png"};
  EXPECT_FALSE(Image_DownLoad(&noFolder));
  EXPECT_EQ(tool_->Requests().size(), before);

  // A name outside ASCII must survive the conversion to a wide path and back, so that the file is
  // found under the name it was asked for.
  ImageRequest chinese = request("图标.png", tool_->Url() + "/ok.png");
  EXPECT_TRUE(Image_DownLoad(&chinese));
  EXPECT_EQ(Slurp(folder / "图标.png"), png);
}

TEST_F(Wire, ImagesOneAfterAnotherShareAConnectionButNeverATrust) {
  catalog_->Respond([](const Recorded& r) {
    // Breaks off after 100 of 4,000 bytes, which costs the client this connection.
    if (r.path == "/cut.png") return Reply{200, std::string(4000, 'c'), "image/png", {}, std::size_t{100}};
    if (r.path == "/missing.png") return Reply{404, "missing", "text/plain", {}, {}};
    return Reply{200, "picture " + r.path, "image/png", {}, {}};
  });
  const auto fetch = [&](const std::string& name) {
    ImageRequest r{tessaly::platform::Widen((dir_.path() / name).string(), tessaly::platform::CodePage::Ansi),
                   catalog_->Url() + "/" + name};
    return Image_DownLoad(&r);
  };
  EXPECT_TRUE(fetch("a.png"));
  EXPECT_TRUE(fetch("b.png"));
  EXPECT_FALSE(fetch("missing.png"));
  EXPECT_TRUE(fetch("c.png"));
  EXPECT_EQ(Slurp(dir_.path() / "c.png"), "picture /c.png");
  // Taken before the cut image is fetched, since that one breaks the connection and a later image
  // may come from another port.
  std::vector<Recorded> seen = catalog_->Requests();
  ASSERT_EQ(seen.size(), 4u);
  // The remote port is the client's end of the connection, so equal ports mean one shared
  // connection. The 404 is among the four: an error status must not cost the connection.
  for (const Recorded& r : seen) EXPECT_EQ(r.remotePort, seen[0].remotePort) << r.path;

  // A connection the server dropped is not an obstacle to the next image.
  EXPECT_FALSE(fetch("cut.png"));
  EXPECT_TRUE(fetch("d.png"));
  EXPECT_EQ(Slurp(dir_.path() / "d.png"), "picture /d.png");

  // The kept connection was checked against the trusted CA; with another CA it is not reused.
  EditSettings([&](Settings& s) { s.caBundle = pki_.strangerCert.string(); });
  // The server would answer this request like the ones before it, so the failure shows that the
  // changed CA forced a new check.
  EXPECT_FALSE(fetch("e.png"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "e.png"));
}

// Releasing the client ends the image fetches in flight, silent or endless, as failed fetches
// that leave nothing behind; an image asked for afterwards is fetched as usual.
TEST_F(Wire, ReleasingTheClientEndsTheImagesInFlight) {
  using tessaly::testing::TrickleServer;
  tessaly::testing::ConnectionTally connected;
  TrickleServer endless(TrickleServer::Where::Body, 16 * 1024, &connected);
  tessaly::testing::StallServer silent(&connected);
  const std::filesystem::path folder = dir_.path() / "Download" / "1";
  std::filesystem::create_directories(folder);
  const auto request = [&](const std::string& name, const std::string& base) {
    return ImageRequest{tessaly::platform::Widen((folder / name).string(), tessaly::platform::CodePage::Ansi),
                        base + "/" + name};
  };
  using Clock = std::chrono::steady_clock;
  std::atomic<int> ended{0};
  Clock::time_point endedAt[2];
  bool fetched[2] = {true, true};
  std::thread fetchers[2];
  const std::string bases[2] = {endless.Url(), silent.Url()};
  for (int i = 0; i < 2; ++i) {
    fetchers[i] = std::thread([&, i] {
      ImageRequest r = request("shot" + std::to_string(i) + ".png", bases[i]);
      fetched[i] = Image_DownLoad(&r);
      endedAt[i] = Clock::now();
      ++ended;
    });
  }
  EXPECT_TRUE(connected.WaitFor(2));  // both in flight
  EXPECT_EQ(ended.load(), 0);
  const auto released = Clock::now();
  EXPECT_TRUE(DriverInfo_Free());
  for (auto& fetcher : fetchers) fetcher.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(fetched[i]) << i;
    EXPECT_LT(endedAt[i] - released, std::chrono::seconds(4)) << i;  // libcurl looks about once a second
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  catalog_->Respond(Reply{200, "picture", "image/png", {}, {}});
  ImageRequest later = request("later.png", catalog_->Url());
  EXPECT_TRUE(Image_DownLoad(&later));
  EXPECT_EQ(Slurp(folder / "later.png"), "picture");
}

// A batch does what one image after another does, a few side by side over kept connections;
// asked to stop, it starts nothing more; released, the client ends it whole.
TEST_F(Wire, ImageBatchesFetchSideBySide) {
  catalog_->Respond([](const Recorded& r) {
    if (r.path == "/missing.png") return Reply{404, "missing", "text/plain", {}, {}};
    if (r.path == "/cut.png") return Reply{200, std::string(4000, 'c'), "image/png", {}, std::size_t{100}};
    return Reply{200, "picture " + r.path, "image/png", {}, {}};
  });
  const std::filesystem::path folder = dir_.path() / "Download" / "3";
  std::filesystem::create_directories(folder);
  const auto request = [&](const std::string& name, const std::string& base) {
    return ImageRequest{tessaly::platform::Widen((folder / name).string(), tessaly::platform::CodePage::Ansi),
                        base + "/" + name};
  };
  std::ofstream(folder / "there.png") << "kept";
  std::vector<ImageRequest> batch;
  for (int i = 0; i < 12; ++i) batch.push_back(request("shot" + std::to_string(i) + ".png", catalog_->Url()));
  batch.insert(batch.begin() + 3, request("missing.png", catalog_->Url()));
  batch.insert(batch.begin() + 5, request("cut.png", catalog_->Url()));
  batch.insert(batch.begin() + 7, request("there.png", catalog_->Url()));
  batch.insert(batch.begin() + 9, ImageRequest{L"", catalog_->Url() + "/nowhere.png"});
  batch.push_back(request("away.png", tessaly::testing::ClosedUrl()));

  EXPECT_EQ(Images_DownLoad(&batch, nullptr, nullptr), batch.size());
  for (int i = 0; i < 12; ++i) {
    const std::string name = "shot" + std::to_string(i) + ".png";
    EXPECT_EQ(Slurp(folder / name), "picture /" + name);
  }
  EXPECT_EQ(Slurp(folder / "there.png"), "kept");
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left.size(), 13u) << "only whole fetched files and the kept one remain";
  const std::vector<Recorded> seen = catalog_->Requests();
  EXPECT_EQ(seen.size(), 14u);  // neither the existing file nor the pathless request
  std::set<int> connections;
  for (const Recorded& r : seen) connections.insert(r.remotePort);
  EXPECT_LE(connections.size(), kImageBatchWidth + 1);  // the cut answer's connection is replaced

  // Stopped before its third start: two taken up, the rest left alone.
  std::vector<ImageRequest> stopped = {request("s0.png", catalog_->Url()), request("s1.png", catalog_->Url()),
                                       request("s2.png", catalog_->Url())};
  int asked = 0;
  const auto third = [](void* context) { return ++*static_cast<int*>(context) > 2; };
  EXPECT_EQ(Images_DownLoad(&stopped, third, &asked), 2u);
  EXPECT_TRUE(std::filesystem::exists(folder / "s1.png"));
  EXPECT_FALSE(std::filesystem::exists(folder / "s2.png"));

  // Released while it waits on silent and endless servers.
  using tessaly::testing::TrickleServer;
  tessaly::testing::ConnectionTally connected;
  TrickleServer endless(TrickleServer::Where::Body, 16 * 1024, &connected);
  tessaly::testing::StallServer silent(&connected);
  const std::filesystem::path held = dir_.path() / "held";
  std::filesystem::create_directories(held);
  std::vector<ImageRequest> slow;
  for (std::size_t i = 0; i < kImageBatchWidth + 2; ++i) {
    slow.push_back({tessaly::platform::Widen((held / ("h" + std::to_string(i))).string(),
                                             tessaly::platform::CodePage::Ansi),
                    (i % 2 ? endless.Url() : silent.Url()) + "/x.png"});
  }
  std::size_t taken = 0;
  std::thread fetcher([&] { taken = Images_DownLoad(&slow, nullptr, nullptr); });
  EXPECT_TRUE(connected.WaitFor(kImageBatchWidth));  // a full batch in flight
  EXPECT_TRUE(DriverInfo_Free());
  fetcher.join();
  EXPECT_EQ(taken, kImageBatchWidth) << "those in flight, nothing started after the release";
  EXPECT_TRUE(std::filesystem::is_empty(held));
}

TEST_F(Wire, RedirectsAreNotFollowed) {
  // The target is a real path on a server that records its requests, so a followed redirect would
  // show up there. The query fails because the 302 itself carries no list.
  const std::string target = tool_->Url() + "/soft/kovani/list";
  catalog_->Respond(Reply{302, "", "text/plain", {{"Location", target}}, {}});
  CatalogSession* session = nullptr;
  EXPECT_FALSE(AppInfo_Query(&session));
  EXPECT_EQ(catalog_->Requests().size(), 1u);
  EXPECT_TRUE(tool_->Requests().empty());
}

TEST_F(Wire, AStalledServiceIsAbandonedWithinTheTimeLimits) {
  tessaly::testing::StallServer stalled;
  // Shortens the limits so that the test takes seconds: 1 s without enough data, and 1.5 s for a
  // whole post.
  EditSettings([&](Settings& s) {
    s.catalogUrl = stalled.Url();
    s.toolUrl = stalled.Url();
    s.lowSpeedSeconds = 1;
    s.postTimeoutMs = 1500;
  });
  const auto took = [](auto call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start;
  };
  CatalogSession* session = nullptr;
  std::string id = "1";
  std::vector<ReportItem> items = {{"1", "2", "3", "n"}};
  // Generous bounds: without the limits each call would wait for ever.
  EXPECT_LT(took([&] { EXPECT_FALSE(AppInfo_Query(&session)); }), std::chrono::seconds(15));
  EXPECT_LT(took([&] { EXPECT_FALSE(App_Setup_Response(&id)); }), std::chrono::seconds(15));
  // This call makes two posts, one to each service, and both stall. Their limits can add up, hence
  // the wider bound. The result is still true, as with services that are down.
  EXPECT_LT(took([&] { EXPECT_TRUE(App_Operation_Response(&items)); }), std::chrono::seconds(20));
}

// Peers that never finish an answer: silent, trickling below the low-speed floor, or fast
// enough to pass the floor but never done. The window thread's calls each end within the
// overall limit of their kind.
TEST_F(Wire, SlowPeersHoldNoCallPastItsLimit) {
  using tessaly::testing::TrickleServer;
  // The two overall limits differ, so the answers and the probe can each be held to their own.
  EditSettings([](Settings& s) {
    s.lowSpeedSeconds = 1;
    s.answerTimeoutMs = 2500;
    s.probeTimeoutMs = 2000;
  });
  const Settings limits = CurrentSettings();
  tessaly::testing::StallServer silent;
  TrickleServer headTrickle(TrickleServer::Where::Head, 2);
  TrickleServer bodyTrickle(TrickleServer::Where::Body, 2);
  TrickleServer fastHead(TrickleServer::Where::Head, 16 * 1024);
  TrickleServer fastBody(TrickleServer::Where::Body, 16 * 1024);
  const struct {
    const char* name;
    std::string url;
    bool probeAnswered;  // a whole head is all the probe waits for
  } peers[] = {
      {"silent", silent.Url(), false},
      {"head at 2 bytes a second", headTrickle.Url(), false},
      {"body at 2 bytes a second", bodyTrickle.Url(), true},
      {"endless head at 16 KiB a second", fastHead.Url(), false},
      {"endless body at 16 KiB a second", fastBody.Url(), true},
  };
  // Generous against the limits, for a loaded machine; without them each call would hang.
  const auto slack = std::chrono::seconds(3);
  // The bounds follow from the settings in force: 2.5 s and 3 s of slack make 5.5 s for an answer,
  // and 2 s and 3 s make 5 s for the probe.
  const auto answerBound = std::chrono::milliseconds(limits.answerTimeoutMs) + slack;
  const auto probeBound = std::chrono::milliseconds(limits.probeTimeoutMs) + slack;
  const std::filesystem::path folder = dir_.path() / "Download" / "1";
  std::filesystem::create_directories(folder);
  using Clock = std::chrono::steady_clock;
  for (const auto& peer : peers) {
    SCOPED_TRACE(peer.name);
    // The settings change only while no call is running: the threads start after this and are
    // joined before the next peer's turn.
    EditSettings([&](Settings& s) {
      s.catalogUrl = peer.url;
      s.probeUrl = peer.url + "/";
    });
    // The three at once, as the window thread, the image thread and a retry may make them.
    Clock::duration queryTook{}, imageTook{}, probeTook{};
    // The first two start as true, so the false expected of them must come from the calls. Each
    // thread writes only its own result and duration, and these are read after the joins, so no
    // lock is needed.
    bool queried = true, fetched = true, probed = false;
    std::thread query([&] {
      const auto start = Clock::now();
      CatalogSession* session = nullptr;
      queried = AppInfo_Query(&session);
      queryTook = Clock::now() - start;
    });
    std::thread image([&] {
      const auto start = Clock::now();
      ImageRequest request{tessaly::platform::Widen((folder / "icon.png").string(), tessaly::platform::CodePage::Ansi),
                           peer.url + "/icon.png"};
      fetched = Image_DownLoad(&request);
      imageTook = Clock::now() - start;
    });
    std::thread probe([&] {
      const auto start = Clock::now();
      probed = GetNetWorkCondition();
      probeTook = Clock::now() - start;
    });
    query.join();
    image.join();
    probe.join();
    EXPECT_FALSE(queried);
    EXPECT_FALSE(fetched);
    // A HEAD request is complete once the head has arrived, so a peer that dawdles only over the
    // body still counts as answered.
    EXPECT_EQ(probed, peer.probeAnswered);
    EXPECT_LT(queryTook, answerBound);
    EXPECT_LT(imageTook, answerBound);
    EXPECT_LT(probeTook, probeBound);
    // Every peer is asked for the same file name. A leftover would also make the next peer's
    // download end at once as already present, and its time limit would go untested.
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "an abandoned image leaves nothing behind";
  }
}

// The limits the program is built with, as the README gives them: 60 s for the list and an
// image, 10 s for the probe. A trickle below the floor ends after the floor's 10 s.
TEST_F(Wire, BuiltInLimitsEndTrickleAndSilenceWithinTheirDocumentedBounds) {
  using tessaly::testing::TrickleServer;
  tessaly::testing::StallServer silent;
  TrickleServer headTrickle(TrickleServer::Where::Head, 2);
  TrickleServer bodyTrickle(TrickleServer::Where::Body, 2);
  const Settings built = DefaultSettings();
  EditSettings([&](Settings& s) {
    // Assigning through the base class copies only the request limits and leaves the members
    // Settings adds itself as the fixture set them. The test CA and the addresses are set after
    // the copy, so that it cannot replace them.
    static_cast<webclient::RequestSettings&>(s) = built;
    s.caBundle = pki_.caCert.string();
    s.catalogUrl = headTrickle.Url();
    s.probeUrl = silent.Url() + "/";
  });
  const std::filesystem::path folder = dir_.path() / "Download" / "1";
  std::filesystem::create_directories(folder);
  using Clock = std::chrono::steady_clock;
  // The call is copied into the thread, but the duration is written through a reference, so that
  // variable must outlive the thread and may be read only after the join.
  const auto timed = [](auto call, Clock::duration& took) {
    return std::thread([call, &took] {
      const auto start = Clock::now();
      call();
      took = Clock::now() - start;
    });
  };
  Clock::duration queryTook{}, imageTook{}, probeTook{};
  std::thread query = timed(
      [] {
        CatalogSession* session = nullptr;
        EXPECT_FALSE(AppInfo_Query(&session));
      },
      queryTook);
  std::thread image = timed(
      [&] {
        ImageRequest request{tessaly::platform::Widen((folder / "icon.png").string(), tessaly::platform::CodePage::Ansi),
                             bodyTrickle.Url() + "/icon.png"};
        EXPECT_FALSE(Image_DownLoad(&request));
      },
      imageTook);
  std::thread probe = timed([] { EXPECT_FALSE(GetNetWorkCondition()); }, probeTook);
  query.join();
  image.join();
  probe.join();
  EXPECT_EQ(built.answerTimeoutMs, 60000);
  EXPECT_EQ(built.probeTimeoutMs, 10000);
  // The bounds with room for a loaded machine; the floor ends these well before them.
  EXPECT_LT(queryTook, std::chrono::seconds(60 + 5));
  EXPECT_LT(imageTook, std::chrono::seconds(60 + 5));
  EXPECT_LT(probeTook, std::chrono::seconds(10 + 5));
  // With the floor at 10 s this bound is 15 s, far below the overall limit of 60 s, so a query
  // that only the overall limit ended would fail here.
  EXPECT_LT(queryTook, std::chrono::seconds(built.lowSpeedSeconds + 5)) << "the floor, not the overall limit";
}

// The installer thread's reports run beside the main thread's query; each call keeps its own
// answer, so the query never parses a report's answer.
TEST_F(Wire, OverlappingCallsKeepTheirAnswersApart) {
  // The answers are chosen so that a mix-up shows in the query's result. The HTML sent for reports
  // would fail to parse, and the tool service's list holds one record where the real one holds
  // three.
  catalog_->Respond([](const Recorded& r) {
    if (r.path == "/soft/kovani/list") return Json(R"({"data":[{"id":"1"},{"id":"2"},{"id":"3"}]})");
    return Json("<html>" + std::string(600'000, 'z') + "</html>");
  });
  tool_->Respond(Json(R"({"data":[{"id":"bogus"}]})"));
  std::atomic<bool> stop{false};
  std::thread installer([&] {
    InstallReport report{"1", "1", "1", "n"};
    std::string id = "1";
    // The reports' results are ignored; the loop is there to keep other answers arriving during
    // all the queries below.
    while (!stop.load()) {
      App_Setup_Response(&id);
      App_Install_Response(&report);
    }
  });
  for (int i = 0; i < 15; ++i) {
    CatalogSession* session = nullptr;
    EXPECT_TRUE(AppInfo_Query(&session));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->records.size(), 3u);
  }
  // The installer sees the flag only between rounds, so the join waits for the reports already
  // under way.
  stop = true;
  installer.join();
}

}  // namespace
}  // namespace tessnet
