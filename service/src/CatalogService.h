// tessaly-catalogd's two listeners: the catalog service with the probe over HTTPS, the tool
// service over plain HTTP, both serving the data folder's files.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "service/src/FileServing.h"
#include "service/src/Http.h"
#include "service/src/Options.h"
#include "service/src/ReportLog.h"

namespace tessaly::service {

inline constexpr std::size_t kMaxReportBytes = 1024 * 1024;
inline constexpr std::size_t kMaxFormParts = 64;

class CatalogService {
 public:
  explicit CatalogService(ServiceOptions options);
  ~CatalogService();
  CatalogService(const CatalogService&) = delete;
  CatalogService& operator=(const CatalogService&) = delete;

  // Loads the data folder, opens the report log, binds both ports and starts serving.
  // False with the reason when any of that fails; nothing is left running then.
  [[nodiscard]] bool Start(std::string& error);
  // Ends transfers in progress and both listeners; waits for their threads.
  void Stop();

  int httpsPort() const { return httpsPort_; }
  int httpPort() const { return httpPort_; }
  std::string catalogUrl() const;
  std::string toolUrl() const;

 private:
  enum class BodyKind { Json, Multipart, Any };

  void Configure(httplib::Server& server, std::string_view service);
  void AddCatalogRoutes();
  void AddToolRoutes();
  void AddFileRoutes(httplib::Server& server);
  // Reads, checks and logs one report; false when it was refused (the status is then set).
  bool TakeReport(std::string_view service, BodyKind kind, const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader);
  void Report(httplib::Server& server, std::string_view service, const std::string& path, BodyKind kind,
              std::string answer);
  [[nodiscard]] bool WritePortFile(std::string& error) const;

  const ServiceOptions options_;
  FileServing files_;
  std::unique_ptr<httplib::SSLServer> https_;
  std::unique_ptr<httplib::Server> http_;
  int httpsPort_ = -1;
  int httpPort_ = -1;
  std::string listAnswer_;  // written by Start before the listeners run, only read afterwards
  ReportLog log_;
  std::atomic<bool> stopping_{false};
  std::thread httpsThread_;
  std::thread httpThread_;
};

}  // namespace tessaly::service
