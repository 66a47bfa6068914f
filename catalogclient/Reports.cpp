/*
 * Builds the report bodies and sends them to the catalog and tool addresses given in the settings.
 * The JSON builders recode their texts, fill a Json::Value and have WriteStyled turn it into text;
 * the completion report to the tool service goes out as a multipart form instead. The paired
 * senders work strictly in turn, catalog first, and pass the same Answer to both requests. Nothing
 * is retried here: a failure shows only in the returned Delivery values.
 */
#include "catalogclient/Reports.h"

#include <json/value.h>

#include "catalogclient/shared/JsonText.h"
#include "platform/CodePage.h"

namespace tessnet {
namespace {

using tessaly::platform::CodePage;

constexpr char kJsonType[] = "Content-Type:application/json";
constexpr char kJsonUtf8Type[] = "Content-Type:application/json;charset=UTF-8";
constexpr char kFormType[] = "Content-Type:multipart/form-data";

// Each text is made UTF-8 before it goes into the body: writing narrow bytes and converting
// the whole text afterwards would let a trail byte of the narrow code page be escaped as "\\".
Json::Value Utf8(const std::string& narrow) {
  return Json::Value(tessaly::platform::Recode(narrow, CodePage::Ansi, CodePage::Utf8));
}

// The callables build their bodies as well as send them, so a failed conversion or allocation ends
// here too and cannot keep the next report from going out.
template <typename Send>
Delivery Guarded(Send&& send) {
  try {
    return send();
  } catch (...) {
    return Delivery::NotDelivered;
  }
}

struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// Parts with a name and contents only: no file name, no content type of their own.
[[nodiscard]] bool AddPart(curl_mime* mime, const char* name, const std::string& contents) {
  // libcurl copies the contents, so the string need not outlive this call. The explicit length
  // keeps any zero bytes inside it.
  curl_mimepart* part = curl_mime_addpart(mime);
  return part != nullptr && curl_mime_name(part, name) == CURLE_OK &&
         curl_mime_data(part, contents.data(), contents.size()) == CURLE_OK;
}

Delivery SendCompletionForm(const Settings& settings, const InstallReport& report, const std::string& token,
                            Answer& answer) {
  webclient::CurlHandle handle = webclient::NewHandle();
  if (!handle) return Delivery::NoHandle;
  webclient::HeaderList headers = webclient::MakeHeaderList({kFormType});
  // On the early returns below the form is freed before the handle, which has not been given it
  // yet; only after CURLOPT_MIMEPOST does the order matter.
  std::unique_ptr<curl_mime, MimeFree> form(curl_mime_init(handle.get()));
  if (!headers || !form) return Delivery::NotDelivered;
  const std::string name = tessaly::platform::Recode(report.name, CodePage::Ansi, CodePage::Utf8);
  const std::string version = tessaly::platform::Recode(report.version, CodePage::Ansi, CodePage::Utf8);
  // Token, id and size go in byte for byte; only name and version were recoded above.
  if (!AddPart(form.get(), "token", token) || !AddPart(form.get(), "data", report.id) ||
      !AddPart(form.get(), "name", name) || !AddPart(form.get(), "version", version) ||
      !AddPart(form.get(), "size", report.size)) {
    return Delivery::NotDelivered;
  }
  webclient::ApplyCommonOptions(handle.get(), settings.toolUrl + "/Home/Software/ifSuccess", settings);
  // libcurl keeps just the pointers to the header list and the form, so both must live until
  // Perform has returned.
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle.get(), CURLOPT_MIMEPOST, form.get());
  // A later setting replaces an earlier one on the same handle, so the request's own time limit
  // has to come after the common options.
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, settings.postTimeoutMs);
  // Collect reports every piece as consumed even when the answer's ceiling drops it, so a long
  // reply does not abort the transfer.
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &Answer::Collect);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &answer);
  const Delivery delivery = webclient::Perform(handle.get());
  handle.reset();  // the handle goes before the form it uses
  return delivery;
}

}  // namespace

std::string CatalogChoiceBody(const std::vector<ReportItem>& items, const std::string& token) {
  Json::Value body(Json::objectValue);
  // Starts as null and becomes an array with the first append, so an empty item list is written as
  // null, not as [].
  Json::Value& data = body["data"];
  for (const ReportItem& item : items) data.append(Utf8(item.softwareid));
  body["token"] = Utf8(token);
  return webclient::WriteStyled(body);
}

// Members come out sorted by key, whatever the order of assignment: data before token, and name,
// size, softwareid, version within an entry.
std::string ToolChoiceBody(const std::vector<ReportItem>& items, const std::string& token) {
  Json::Value body(Json::objectValue);
  Json::Value& data = body["data"];
  for (const ReportItem& item : items) {
    Json::Value entry(Json::objectValue);
    entry["name"] = Utf8(item.name);
    entry["size"] = Utf8(item.size);
    entry["softwareid"] = Utf8(item.softwareid);
    entry["version"] = Utf8(item.version);
    data.append(std::move(entry));
  }
  body["token"] = Utf8(token);
  return webclient::WriteStyled(body);
}

std::string CatalogCompletionBody(const std::string& id, const std::string& token) {
  Json::Value body(Json::objectValue);
  // A single string here, where the choice bodies carry an array under the same key.
  body["data"] = Utf8(id);
  body["token"] = Utf8(token);
  return webclient::WriteStyled(body);
}

std::string StartBody(const std::string& id, const std::string& token) {
  Json::Value body(Json::objectValue);
  body["softwareid"] = Utf8(id);
  body["token"] = Utf8(token);
  return webclient::WriteStyled(body);
}

OperationOutcome SendOperationReports(const Settings& settings, const std::vector<ReportItem>& items,
                                      const std::string& token) {
  OperationOutcome outcome;
  // Serves both requests and is dropped on return; callers learn only the two outcomes.
  Answer answer;
  outcome.catalog = Guarded([&] {
    return webclient::PostJson(settings, settings.catalogUrl + "/soft/kovani/checked", {kJsonType},
                    CatalogChoiceBody(items, token), answer);
  });
  outcome.tool = Guarded([&] {
    return webclient::PostJson(settings, settings.toolUrl + "/Home/Software/setupScript", {kJsonType},
                    ToolChoiceBody(items, token), answer);
  });
  return outcome;
}

OperationOutcome SendInstallReports(const Settings& settings, const InstallReport& report,
                                    const std::string& token, Answer& answer) {
  OperationOutcome outcome;
  outcome.catalog = Guarded([&] {
    return webclient::PostJson(settings, settings.catalogUrl + "/soft/kovani/success", {kJsonUtf8Type},
                    CatalogCompletionBody(report.id, token), answer);
  });
  // The form does not clear the answer first: its reply is appended to what is already there, and
  // if that was cut, none of the reply is kept.
  outcome.tool = Guarded([&] { return SendCompletionForm(settings, report, token, answer); });
  return outcome;
}

Delivery SendStartReport(const Settings& settings, const std::string& id, const std::string& token) {
  return Guarded([&] {
    // The reply's text goes away with this local, leaving the caller only the delivery result.
    Answer answer;
    return webclient::PostJson(settings, settings.toolUrl + "/Home/Software/updSetuptime", {kJsonType},
                    StartBody(id, token), answer);
  });
}

}  // namespace tessnet
