/*
 * Runs libcurl transfers and reduces each outcome to a Delivery. PostJson goes the whole way on a
 * handle of its own: shared options first, then the post's own, then Perform. A caller using
 * ThreadHandle has to apply options again each time, since the reset clears them. libcurl keeps
 * bare pointers to the header list, the post body and the answer, so these must live until Perform
 * returns.
 */
#include "catalogclient/shared/Request.h"

#include <cstdio>
#include <mutex>

namespace webclient {

CurlHandle NewHandle() {
  // call_once makes threads that arrive together wait for the global set-up, which not every
  // libcurl build lets run concurrently.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return CurlHandle(curl_easy_init());
}

CURL* ThreadHandle() {
  // Ended by the thread's exit, which for the main thread comes before the TLS library's own
  // exit cleanup.
  thread_local CurlHandle handle;
  // Besides old options, the reset drops pointers into the previous caller's data, which may be
  // gone by now.
  if (handle) curl_easy_reset(handle.get());
  else handle = NewHandle();
  return handle.get();
}

HeaderList MakeHeaderList(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    // A failed append leaves the earlier list allocated and still ours, so it is freed here before
    // null is returned.
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return HeaderList(list);
}

void ApplyCommonOptions(CURL* handle, const std::string& url, const RequestSettings& settings) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caBundle.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caBundle.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytes);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, settings.answerTimeoutMs);
  // Several threads call in; signals cannot be used for name-resolution time limits there.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

Delivery Perform(CURL* handle) {
  // An HTTP 500 still gives CURLE_OK, because CURLOPT_FAILONERROR is not among the common options.
  return curl_easy_perform(handle) == CURLE_OK ? Delivery::Delivered : Delivery::NotDelivered;
}

Delivery PostJson(const RequestSettings& settings, const std::string& url, const std::vector<std::string>& headers,
                  const std::string& body, Answer& answer) {
  CurlHandle handle = NewHandle();
  if (!handle) {
    ReportNoHandle();
    return Delivery::NoHandle;
  }
  answer.Restart(settings.answerCeiling);
  HeaderList headerList = MakeHeaderList(headers);
  if (!headerList) return Delivery::NotDelivered;
  ApplyCommonOptions(handle.get(), url, settings);
  curl_easy_setopt(handle.get(), CURLOPT_HEADER, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
  // With the size given, libcurl does not measure the body with strlen, so a zero byte would not
  // cut it short.
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
  // Must follow ApplyCommonOptions, which sets the same option to answerTimeoutMs; by default this
  // lowers the limit from 60000 to 10000 ms.
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, settings.postTimeoutMs);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &Answer::Collect);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &answer);
  return Perform(handle.get());
}

void ReportNoHandle() {
  std::fputs("couldn't init curl", stdout);
  // The text has no line end, so a line-buffered stdout would hold it back without the flush.
  std::fflush(stdout);
}

}  // namespace webclient
