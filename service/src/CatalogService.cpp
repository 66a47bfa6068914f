/*
 * Runs an HTTPS and an HTTP listener over one data folder. Start loads the catalog, opens the log,
 * registers the routes, binds both ports and only then builds the list answer and starts one
 * thread per listener. A posted report goes from the route made by Report to TakeReport, which
 * reads the body piece by piece, checks it and logs it, accepted or not. The logger set in
 * Configure records the other refusals, and a thread-local flag keeps a report from being logged
 * twice. The stopping_ flag is shared with the file and paced transfers, and Stop sets it before
 * it ends the listeners.
 */
#include "service/src/CatalogService.h"

#include <json/reader.h>

#include <fstream>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "service/src/CatalogData.h"

namespace tessaly::service {
namespace {

namespace fs = std::filesystem;
constexpr const char* kJson = "application/json;charset=UTF-8";

std::string Answer(int code, const std::string& msg) {
  Json::Value answer(Json::objectValue);
  answer["code"] = code;
  answer["msg"] = msg;
  return OneLine(answer);
}

bool IsJson(const std::string& body) {
  Json::CharReaderBuilder builder;
  // Without this the parser would accept a valid value followed by other text, such as "{} x".
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value ignored;
  return reader->parse(body.data(), body.data() + body.size(), &ignored, nullptr);
}

std::vector<std::pair<std::string, std::string>> HeaderList(const httplib::Request& req) {
  return {req.headers.begin(), req.headers.end()};
}

// Whether the request in hand on this thread was logged as a report. The server routes a
// request, runs its handler and calls the logger on one thread; routing starts it false.
thread_local bool tReportLogged = false;

// Port 0 lets the system choose a free port. Both branches return the port really bound, or -1 on
// failure, so the caller needs a single test.
int Bind(httplib::Server& server, const std::string& host, int port) {
  if (port == 0) return server.bind_to_any_port(host);
  return server.bind_to_port(host, port) ? port : -1;
}

}  // namespace

CatalogService::CatalogService(ServiceOptions options) : options_(std::move(options)) {}

// The threads must be joined before the members go away: destroying a joinable std::thread ends
// the process, and both threads use this object.
CatalogService::~CatalogService() { Stop(); }

std::string CatalogService::catalogUrl() const { return BaseUrl("https", options_.host, httpsPort_); }
std::string CatalogService::toolUrl() const { return BaseUrl("http", options_.host, httpPort_); }

bool CatalogService::Start(std::string& error) {
  std::error_code ec;
  // Resolves links and relative parts once, so later paths don't depend on the working directory.
  // It fails if the folder doesn't exist.
  const fs::path data = fs::canonical(options_.data, ec);
  if (ec || !fs::is_directory(data)) {
    error = "the data folder " + options_.data.string() + " cannot be read";
    return false;
  }
  Json::Value catalog;
  if (!LoadCatalog(data, catalog, error)) return false;
  if (!log_.Open(options_.reportLog, !options_.quiet, error)) return false;
  // Unlike canonical, this accepts a path whose last part doesn't exist, so a data folder without
  // "files" can still be started.
  files_.root = fs::weakly_canonical(data / "files", ec);
  files_.rateBytesPerSecond = options_.rateBytesPerSecond;
  files_.rateOnly = options_.rateOnly;
  files_.stopping = &stopping_;

  https_ = std::make_unique<httplib::SSLServer>(options_.cert.c_str(), options_.key.c_str());
  if (!https_->is_valid()) {
    error = "cannot use the certificate " + options_.cert.string() + " with the key " + options_.key.string();
    https_.reset();
    return false;
  }
  http_ = std::make_unique<httplib::Server>();
  // Handlers and limits are set before any thread listens, because the servers read them while
  // handling requests.
  Configure(*https_, "catalog");
  Configure(*http_, "tool");
  AddCatalogRoutes();
  AddToolRoutes();

  httpsPort_ = Bind(*https_, options_.host, options_.httpsPort);
  httpPort_ = Bind(*http_, options_.host, options_.httpPort);
  // One failed bind fails the whole start. No thread is running yet, so both servers can be
  // dropped without a join.
  if (httpsPort_ <= 0 || httpPort_ <= 0) {
    error = "cannot listen on " + options_.host + " (ports " + std::to_string(options_.httpsPort) + " and " +
            std::to_string(options_.httpPort) + ")";
    https_.reset();
    http_.reset();
    return false;
  }
  // This has to follow the binds: with port 0 the real port is known only now, and it is part of
  // every address made absolute in the answer. It also has to precede the threads, which read the
  // string without a lock.
  listAnswer_ = ListAnswer(catalog, data, catalogUrl());
  httpsThread_ = std::thread([this] { https_->listen_after_bind(); });
  httpThread_ = std::thread([this] { http_->listen_after_bind(); });
  // By now the listeners are running, so a failure has to go through Stop, which joins their
  // threads.
  if (!options_.portFile.empty() && !WritePortFile(error)) {
    Stop();
    return false;
  }
  return true;
}

void CatalogService::Stop() {
  // Set before the listeners are stopped, because a listener's thread finishes only after its
  // workers do, and a worker may still be in a long transfer that watches this flag.
  stopping_ = true;
  // A listener stopped before its loop began would wait forever: wait for it to run first.
  auto stop = [](httplib::Server* server, std::thread& thread) {
    // Covers a Start that failed early, where the server pointer may be null, and a second call
    // such as the destructor's after an explicit Stop.
    if (!thread.joinable()) return;
    // Waits 500 times 2 ms, about one second at most, so a listener that never gets running can't
    // hold this loop forever.
    for (int i = 0; i < 500 && !server->is_running(); ++i) usleep(2000);
    server->stop();
    thread.join();
  };
  stop(https_.get(), httpsThread_);
  stop(http_.get(), httpThread_);
}

bool CatalogService::WritePortFile(std::string& error) const {
  // Writing beside the target and renaming means that a program polling for the port file sees
  // either no new file or a complete one. Keeping the same folder keeps the rename within one file
  // system.
  const fs::path temp = fs::path(options_.portFile).concat(".tmp");
  {
    // The enclosing block closes the stream, and so flushes it, before the rename below.
    std::ofstream out(temp, std::ios::trunc);
    out << "{\"https\": " << httpsPort_ << ", \"http\": " << httpPort_ << "}\n";
    if (!out) {
      error = "cannot write the port file " + options_.portFile.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, options_.portFile, ec);
  if (ec) error = "cannot write the port file " + options_.portFile.string() + ": " + ec.message();
  return !ec;
}

void CatalogService::Configure(httplib::Server& server, std::string_view service) {
  const auto threads = static_cast<std::size_t>(options_.threads);
  // The server calls this when it begins to listen and takes ownership of the pool. Each listener
  // gets its own, so the thread count applies to each of them separately.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // The library's own limit, which answers 413. TakeReport counts the bytes as well and treats
  // both cases alike.
  server.set_payload_max_length(kMaxReportBytes);
  server.set_keep_alive_timeout(5);
  // As common web servers do (the library's own default is five): a client's images come one
  // after another over the connections it keeps.
  server.set_keep_alive_max_count(100);
  server.set_read_timeout(10);
  server.set_write_timeout(30);
  // Headers and body go out in separate writes; without this the body waits for the
  // client's delayed acknowledgement, some 40 ms on every small answer.
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // Pool threads serve many requests, so a flag left over from an earlier one would hide the
    // next refusal from the log.
    tReportLogged = false;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (req.path.rfind("/files/", 0) != 0) ForgetRanges(req);
    // Unhandled lets the request go on to its normal route.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The logger runs long after this call, so it keeps its own copy instead of a view of the
  // caller's text.
  const std::string name(service);
  server.set_logger([this, name](const httplib::Request& req, const httplib::Response& res) {
    // Reports that reached their handler are logged there; this covers every other refusal,
    // reports refused before their handler included.
    if (std::exchange(tReportLogged, false) || res.status < 400) return;
    Json::Value line(Json::objectValue);
    line["refused"] = res.status;
    line["service"] = name;
    // Method and path come from the client and may hold any bytes, while a JSON line must be valid
    // UTF-8; anything else is logged in Base64.
    line["method"] = IsValidUtf8(req.method) ? req.method : Base64(req.method);
    line["path"] = IsValidUtf8(req.path) ? req.path : Base64(req.path);
    log_.Print(OneLine(line));
  });
  AddFileRoutes(server);
}

void CatalogService::AddFileRoutes(httplib::Server& server) {
  server.Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    ServeFile(req, res, files_);
  });
}

void CatalogService::AddCatalogRoutes() {
  httplib::Server& server = *https_;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok\n", "text/plain"); });
  server.Get("/soft/kovani/list", [this](const httplib::Request&, httplib::Response& res) {
    // A rate of 0 means no pacing. Otherwise the answer goes out through ServePaced, which gets
    // the stop flag so that a slow transfer needn't delay shutdown.
    if (options_.listRateBytesPerSecond == 0) {
      res.set_content(listAnswer_, kJson);
    } else {
      ServePaced(res, listAnswer_, kJson, options_.listRateBytesPerSecond, &stopping_);
    }
  });
  // The success answer is built once, at registration, and sent unchanged for each accepted
  // report.
  Report(server, "catalog", "/soft/kovani/checked", BodyKind::Json, Answer(200, "success"));
  Report(server, "catalog", "/soft/kovani/success", BodyKind::Json, Answer(200, "success"));
}

void CatalogService::AddToolRoutes() {
  httplib::Server& server = *http_;
  Report(server, "tool", "/Home/Software/setupScript", BodyKind::Json, Answer(200, "ok"));
  Report(server, "tool", "/Home/Software/updSetuptime", BodyKind::Json, Answer(200, "ok"));
  Report(server, "tool", "/Home/Software/ifSuccess", BodyKind::Multipart, Answer(200, "ok"));
  Report(server, "tool", "/Home/tool/statistics", BodyKind::Json, Answer(200, "ok"));
  // Unlike the fixed "ok" answers, this one takes its code and data from the options, so they
  // can't change while the service runs.
  Json::Value version(Json::objectValue);
  version["code"] = options_.versionCode;
  version["data"] = options_.versionUrl;
  version["msg"] = "ok";
  Report(server, "tool", "/Home/tool/version", BodyKind::Json, OneLine(version));
  // Any kind of body is accepted here, since the form on the /home page posts URL-encoded text,
  // which is neither JSON nor multipart.
  Report(server, "tool", "/home/feedback", BodyKind::Any, Answer(200, "ok"));
  server.Get("/home", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>意见反馈</title></head>\n"
        "<body><h1>意见反馈</h1>\n<form method=\"post\" action=\"/home/feedback\">\n"
        "<textarea name=\"text\" rows=\"6\" cols=\"60\"></textarea><br>\n"
        "<button type=\"submit\">提交</button></form></body></html>\n",
        "text/html; charset=UTF-8");
  });
  server.Get("/download", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>下载新版本</title></head>\n"
        "<body><h1>下载新版本</h1></body></html>\n",
        "text/html; charset=UTF-8");
  });
}

void CatalogService::Report(httplib::Server& server, std::string_view service, const std::string& path,
                            BodyKind kind, std::string answer) {
  const std::string name(service);
  // Taking a ContentReader leaves reading the body to the handler. That lets TakeReport stop early
  // and still log what has arrived. The name and answer are captured by value because the handler
  // outlives this call.
  server.Post(path, [this, name, kind, answer = std::move(answer)](const httplib::Request& req,
                                                                   httplib::Response& res,
                                                                   const httplib::ContentReader& reader) {
    // On refusal TakeReport has already set the status and the body, so the success answer must
    // not overwrite them.
    if (TakeReport(name, kind, req, res, reader)) res.set_content(answer, kJson);
  });
}

bool CatalogService::TakeReport(std::string_view service, BodyKind kind, const httplib::Request& req,
                                httplib::Response& res, const httplib::ContentReader& reader) {
  Json::Value entry = DescribeRequest(service, req.method, req.path, HeaderList(req));
  std::string body;
  std::vector<FormPart> parts;
  std::size_t received = 0;
  bool tooLarge = false;
  bool tooManyParts = false;
  const bool multipart = req.is_multipart_form_data();
  bool read = false;
  if (multipart) {
    // The first callback runs at the start of each part and the second, perhaps several times, for
    // its content. Returning false from either ends the read and makes the reader return false.
    read = reader(
        [&](const httplib::MultipartFormData& part) {
          // Parts 1 to 64 are kept; the 65th ends the read.
          if (parts.size() >= kMaxFormParts) {
            tooManyParts = true;
            return false;
          }
          // The content starts empty and is filled by the callback below, which appends to the
          // last part.
          parts.push_back({part.name, {}, part.filename, part.content_type});
          return true;
        },
        [&](const char* data, std::size_t length) {
          // Counts the content of all parts together, so many small parts can't add up to more
          // than one large body could.
          received += length;
          if (parts.empty() || received > kMaxReportBytes) {
            // The condition above has two causes; content without a part is malformed, not too
            // large, and must end as 400.
            tooLarge = received > kMaxReportBytes;
            return false;
          }
          parts.back().content.append(data, length);
          return true;
        });
  } else {
    read = reader([&](const char* data, std::size_t length) {
      // Tested before appending, so the body never grows past the limit: exactly 1048576 bytes
      // pass, one more is refused.
      if (body.size() + length > kMaxReportBytes) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
  }

  int status = 200;
  std::string problem;
  if (!read) {
    // The library may have refused the size itself and set 413 without tooLarge being set, so both
    // signs are checked. Every other failed read becomes 400.
    status = tooLarge || res.status == 413 ? 413 : 400;
    problem = tooLarge || status == 413 ? "body too large"
              : tooManyParts            ? "too many form parts"
              : multipart               ? "malformed multipart body"
                                        : "body could not be read";
  } else if (kind == BodyKind::Multipart && !multipart) {
    status = 415;
    problem = "expected a multipart form";
  } else if (kind == BodyKind::Json && (multipart || !IsJson(body))) {
    status = 400;
    problem = "body is not JSON";
  }
  // Done for refused reports too, so the log shows the part of the body that was read before the
  // refusal.
  if (multipart) {
    AddParts(entry, parts);
  } else {
    AddBody(entry, body);
  }
  if (status != 200) {
    entry["status"] = status;
    entry["error"] = problem;
    res.status = status;
    res.set_content(Answer(status, problem), kJson);
  }
  log_.Append(entry);
  // Tells the logger, which runs later on this thread, that a line exists; without it a refused
  // report would be logged a second time.
  tReportLogged = true;
  return status == 200;
}

}  // namespace tessaly::service
