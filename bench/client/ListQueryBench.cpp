// The list query end to end (loopback transfer, parse, records in the narrow code page) set
// against JsonCpp parsing the same answer in memory. Prints the ratio; the goal is under 1.5.
#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "catalogclient/shared/Answer.h"
#include "catalogclient/Library.h"
#include "catalogclient/Settings.h"
#include "catalogclient/Tessnet.h"
#include "catalogclient/testsupport/TestServers.h"

namespace {

using tessaly::testing::Reply;
using tessaly::testing::TestServer;

// Applications with Chinese texts until the answer, headers included, nearly reaches `limit` bytes.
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
  // The largest answer whose buffer the thread keeps, less room for the status line and headers.
  f.body = ListAnswerBody(tessnet::Answer::kKeptCapacity - 400);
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

// Query and parse in turns within one loop, so that load on the machine weighs on both alike.
void BM_QueryAgainstParse(benchmark::State& state) {
  Fixture& f = Shared(state.range(0) != 0);
  if (f.records == 0) {
    state.SkipWithError("the list answer did not load");
    return;
  }
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  using Clock = std::chrono::steady_clock;
  Clock::duration query{};
  Clock::duration parse{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CatalogSession* session = nullptr;
    const bool loaded = AppInfo_Query(&session);
    const auto t1 = Clock::now();
    bool parsed = false;
    {
      // The tree is freed inside the timing, as the query frees its own.
      Json::Value root;
      parsed = reader->parse(f.body.data(), f.body.data() + f.body.size(), &root, nullptr);
      benchmark::DoNotOptimize(root);
    }
    const auto t2 = Clock::now();
    if (!loaded || !parsed) {
      state.SkipWithError("a list answer did not load or parse");
      return;
    }
    query += t1 - t0;
    parse += t2 - t1;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["query_ms"] = ms(query);
  state.counters["parse_ms"] = ms(parse);
  state.counters["ratio"] = ms(query) / ms(parse);
  state.counters["records"] = static_cast<double>(f.records);
  state.counters["answer_bytes"] = static_cast<double>(f.answerBytes);
}

// Argument 0: plain HTTP; 1: HTTPS, as the catalog service is reached.
BENCHMARK(BM_QueryAgainstParse)->ArgName("tls")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Prints each figure against the goal once the runs are done.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto ratio = run.counters.find("ratio");
      if (!run.error_occurred && ratio != run.counters.end()) ratios_[run.benchmark_name()] = ratio->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const auto& [name, ratio] : ratios_) {
      std::printf("%s: AppInfo_Query / JsonCpp parse = %.2f (goal: under 1.5)\n", name.c_str(), ratio);
    }
  }

 private:
  std::map<std::string, double> ratios_;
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
