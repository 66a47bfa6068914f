// The list query end to end (loopback transfer, parse, records in the narrow code page) set
// against JsonCpp parsing the same answer in memory. Prints the ratio; the goal is under 1.5.
#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "catalogclient/Answer.h"
#include "catalogclient/Library.h"
#include "catalogclient/Settings.h"
#include "catalogclient/Tessnet.h"
#include "catalogclient/testsupport/TestServers.h"

namespace {

using tessaly::testing::Reply;
using tessaly::testing::TestServer;

// Applications with Chinese texts until the answer, headers included, nearly fills the ceiling.
std::string ListAnswerBody(std::size_t limit) {
  const std::string head = R"({"msg":"成功","token":"bench","data":[)";
  std::string body = head;
  for (int i = 0;; ++i) {
    const std::string id = std::to_string(10000 + i);
    std::string app = std::string(i > 0 ? "," : "") + R"({"id":")" + id + R"(","name":"应用程序)" + id +
                      R"(","info":"一款好用的软件，安全放心。","updated_at":"2024-05-01","version":"3.)" +
                      std::to_string(i % 20) + R"(.1","des":"这是一款功能强大、界面友好的应用软件，支持多种文件格式，)"
                      R"(运行稳定，占用资源少，适合家庭与办公使用。更新内容：修复已知问题，提升性能。)" +
                      R"(","url":"https://dl.example.com/soft/)" + id + R"(.exe","icon":"https://img.example.com/icon/)" +
                      id + R"(.png","size":")" + std::to_string(1048576 + i * 977) +
                      R"(","args":"/S","path":"/D=","silent":1,"imgs":["https://img.example.com/shot/)" + id +
                      R"(_1.png","https://img.example.com/shot/)" + id + R"(_2.png","https://img.example.com/shot/)" +
                      id + R"(_3.png"],"type":["推荐安装","办公软件"]})";
    if (body.size() + app.size() + 2 > limit) break;
    body += app;
  }
  return body + "]}";
}

struct Fixture {
  std::unique_ptr<tessaly::testing::TempDir> pkiDir;
  std::unique_ptr<TestServer> server;
  std::string body;
  std::size_t answerBytes = 0;
  std::size_t records = 0;
};

Fixture MakeFixture(bool tls) {
  tessaly::testing::ClearProxyEnvironment();
  Fixture f;
  tessnet::Settings settings = tessnet::DefaultSettings();
  if (tls) {
    f.pkiDir = std::make_unique<tessaly::testing::TempDir>();
    const auto pki = tessaly::testing::MakePki(f.pkiDir->path());
    if (!pki) return f;
    f.server = TestServer::StartHttps(pki->serverCert, pki->serverKey);
    settings.caBundle = pki->caCert.string();
  } else {
    f.server = TestServer::StartHttp();
  }
  if (!f.server) return f;
  settings.catalogUrl = f.server->Url();
  tessnet::ReplaceSettings(settings);
  DriverInfo_Init();
  f.body = ListAnswerBody(tessnet::Answer::kCeiling - 400);  // room for the status line and headers
  f.server->Respond(Reply{200, f.body, "application/json", {}, {}});
  tessnet::Answer answer;
  if (tessnet::FetchList(settings, "", answer) == tessnet::Delivery::Delivered) f.answerBytes = answer.size();
  CatalogSession* session = nullptr;
  if (AppInfo_Query(&session)) f.records = session->records.size();
  return f;
}

// One server at a time: each benchmark points the library at its own.
Fixture& Shared(bool tls) {
  static Fixture plain;
  static Fixture secure;
  Fixture& f = tls ? secure : plain;
  if (!f.server) f = MakeFixture(tls);
  tessnet::Settings settings = tessnet::CurrentSettings();
  if (f.server) settings.catalogUrl = f.server->Url();
  tessnet::ReplaceSettings(settings);
  return f;
}

void BM_AppInfoQuery(benchmark::State& state) {
  Fixture& f = Shared(state.range(0) != 0);
  if (f.records == 0) {
    state.SkipWithError("the list answer did not load");
    return;
  }
  for (auto _ : state) {
    CatalogSession* session = nullptr;
    const bool ok = AppInfo_Query(&session);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("AppInfo_Query failed");
  }
  state.counters["records"] = static_cast<double>(f.records);
  state.counters["answer_bytes"] = static_cast<double>(f.answerBytes);
}

void BM_JsonCppParse(benchmark::State& state) {
  Fixture& f = Shared(false);
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state) {
    Json::Value root;
    const bool ok = reader->parse(f.body.data(), f.body.data() + f.body.size(), &root, nullptr);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(root);
  }
  state.counters["body_bytes"] = static_cast<double>(f.body.size());
}

// Argument 0: plain HTTP; 1: HTTPS, as the catalog service is reached.
BENCHMARK(BM_AppInfoQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JsonCppParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the mean real time per iteration of each benchmark to set them against each other.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    const auto parse = times_.find("BM_JsonCppParse/min_time:2.000");
    for (const char* name : {"BM_AppInfoQuery/0/min_time:2.000", "BM_AppInfoQuery/1/min_time:2.000"}) {
      const auto query = times_.find(name);
      if (query == times_.end() || parse == times_.end() || parse->second <= 0) {
        std::printf("%s: ratio unavailable\n", name);
        continue;
      }
      std::printf("%s / JsonCpp parse = %.2f (goal: under 1.5)\n", name, query->second / parse->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
