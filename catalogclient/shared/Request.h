// One libcurl transfer, set up the same way for every request of the client libraries.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogclient/shared/Answer.h"
#include "catalogclient/shared/RequestSettings.h"

namespace webclient {

enum class Delivery {
  NoHandle,      // libcurl could not create a handle; nothing was sent
  NotDelivered,  // the transfer failed (connection, TLS, time limit, write)
  Delivered,     // the transfer completed, whatever the HTTP status
};

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// A new handle, or null; libcurl's global set-up runs once before the first.
CurlHandle NewHandle();

// This thread's handle for requests made one after another, reset to libcurl's defaults, or
// null. It keeps its open connections, TLS sessions and CA store, so the next request to the
// same server skips the connect and the handshake. Never for a request made inside another.
CURL* ThreadHandle();

// Null when libcurl is out of memory.
[[nodiscard]] HeaderList MakeHeaderList(const std::vector<std::string>& lines);

// Address, time limits, certificate checks and the protocols a request may use: http and
// https only, redirects never followed. The overall limit is the answer limit; requests with
// another one set theirs after this.
void ApplyCommonOptions(CURL* handle, const std::string& url, const RequestSettings& settings);

// Sends the body collected into `answer`, with header output on and the given header lines.
[[nodiscard]] Delivery PostJson(const RequestSettings& settings, const std::string& url,
                                const std::vector<std::string>& headers, const std::string& body,
                                Answer& answer);

[[nodiscard]] Delivery Perform(CURL* handle);

// Writes "couldn't init curl" (no line end), as the callers of the library expect to see.
void ReportNoHandle();

}  // namespace webclient
