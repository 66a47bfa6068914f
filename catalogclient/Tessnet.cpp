// The exports. No exception leaves them: each answers with its usual failure value instead.
#include "catalogclient/Tessnet.h"

#include <memory>
#include <mutex>

#include "catalogclient/ImageDownload.h"
#include "catalogclient/Library.h"
#include "catalogclient/ListAnswer.h"
#include "catalogclient/MachineId.h"
#include "catalogclient/Reports.h"
#include "catalogclient/Settings.h"
#include "catalogclient/shared/Request.h"
#include "platform/CodePage.h"

namespace tessnet {
namespace {

// Guards gSession (the pointer and what the library writes into the session) and
// gMachineToken. Taken alone and never across a request.
std::mutex gStateLock;
std::unique_ptr<CatalogSession> gSession;
std::string gMachineToken;

constexpr char kListContentType[] = "Content-Type:application/json;charset=UTF-8";

}  // namespace

std::string MachineToken() {
  std::lock_guard<std::mutex> hold(gStateLock);
  return gMachineToken;
}

bool HasSession() {
  std::lock_guard<std::mutex> hold(gStateLock);
  return gSession != nullptr;
}

Delivery FetchList(const Settings& settings, const std::string& token, Answer& answer) {
  // The probe before it, and the first icons after it, go to the same server from the same
  // thread: one connection and one handshake for all of them.
  CURL* handle = webclient::ThreadHandle();
  if (handle == nullptr) {
    webclient::ReportNoHandle();
    return Delivery::NoHandle;
  }
  answer.Restart(settings.answerCeiling);
  // The token line has no header name, so libcurl leaves it out: the service does not look for
  // the token on this request.
  webclient::HeaderList headers = webclient::MakeHeaderList({token, kListContentType});
  if (!headers) return Delivery::NotDelivered;
  webclient::ApplyCommonOptions(handle, settings.catalogUrl + "/soft/kovani/list", settings);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Answer::Collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
  const Delivery delivery = webclient::Perform(handle);
  // Nothing of this call stays behind in the kept handle.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  return delivery;
}

bool LoadList(std::string_view answerText, CatalogSession** session) {
  // The session's records are taken out to be refilled in place, outside the lock; only the
  // calling thread reads them meanwhile.
  std::vector<CatalogRecord> records;
  {
    std::lock_guard<std::mutex> hold(gStateLock);
    if (!gSession) return false;
    records.swap(gSession->records);
  }
  std::optional<ListAnswer> parsed;
  try {
    parsed = ParseListAnswer(answerText, records);
  } catch (...) {
    parsed.reset();
    records.clear();
  }
  std::lock_guard<std::mutex> hold(gStateLock);
  if (!gSession) return false;
  gSession->records.swap(records);
  if (parsed) {
    if (parsed->msg) gSession->msg = std::move(*parsed->msg);
    if (parsed->token) gSession->token = std::move(*parsed->token);
  }
  *session = gSession.get();
  return parsed.has_value();
}

}  // namespace tessnet

using namespace tessnet;

bool DriverInfo_Init() {
  try {
    std::string token = ReadMachineToken();
    std::lock_guard<std::mutex> hold(gStateLock);
    if (!gSession) gSession = std::make_unique<CatalogSession>();
    gMachineToken = std::move(token);
  } catch (...) {
  }
  return true;
}

bool DriverInfo_Free() {
  // Released, the client ends its image fetches in flight: the program waits for the threads
  // that make them before it exits, and a slow image server must not hold that for long.
  EndImagesInFlight();
  try {
    std::unique_ptr<CatalogSession> gone;
    {
      std::lock_guard<std::mutex> hold(gStateLock);
      gone = std::move(gSession);
    }
  } catch (...) {
  }
  return true;
}

bool AppInfo_Query(CatalogSession** session) {
  try {
    if (session == nullptr || !HasSession()) return false;
    Answer answer;
    if (FetchList(CurrentSettings(), MachineToken(), answer) != Delivery::Delivered) return false;
    return LoadList(answer.Text(), session);
  } catch (...) {
    return false;
  }
}

bool Image_DownLoad(ImageRequest* request) {
  try {
    if (request == nullptr) return false;
    const std::string path = tessaly::platform::Narrow(request->localPath, tessaly::platform::CodePage::Ansi);
    if (path.empty()) return false;
    return DownloadImage(CurrentSettings(), std::filesystem::path(path), request->url);
  } catch (...) {
    return false;
  }
}

std::size_t Images_DownLoad(std::vector<ImageRequest>* requests, bool (*stop)(void* context), void* context) {
  try {
    if (requests == nullptr) return 0;
    std::vector<ImageTask> tasks;
    tasks.reserve(requests->size());
    for (const ImageRequest& request : *requests) {
      // A request without a path is taken up as one that needs no fetch.
      tasks.push_back({tessaly::platform::Narrow(request.localPath, tessaly::platform::CodePage::Ansi), request.url});
    }
    std::function<bool()> asked;
    if (stop != nullptr) asked = [stop, context] { return stop(context); };
    return DownloadImages(CurrentSettings(), tasks, asked);
  } catch (...) {
    return 0;
  }
}

bool GetNetWorkCondition() {
  try {
    const Settings settings = CurrentSettings();
    // Kept for the query that follows, which goes to the same server.
    CURL* handle = webclient::ThreadHandle();
    if (handle == nullptr) {
      webclient::ReportNoHandle();
      return false;
    }
    webclient::ApplyCommonOptions(handle, settings.probeUrl, settings);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, settings.probeTimeoutMs);
    return webclient::Perform(handle) == Delivery::Delivered;
  } catch (...) {
    return false;
  }
}

bool App_Operation_Response(std::vector<ReportItem>* items) {
  try {
    if (items != nullptr) (void)SendOperationReports(CurrentSettings(), *items, MachineToken());
  } catch (...) {
  }
  return true;
}

bool App_Install_Response(InstallReport* report) {
  try {
    Answer answer;
    if (report != nullptr) (void)SendInstallReports(CurrentSettings(), *report, MachineToken(), answer);
  } catch (...) {
  }
  return true;
}

bool App_Setup_Response(std::string* id) {
  try {
    if (id == nullptr) return false;
    return SendStartReport(CurrentSettings(), *id, MachineToken()) == Delivery::Delivered;
  } catch (...) {
    return false;
  }
}
