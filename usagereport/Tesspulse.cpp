// The exports. No exception leaves them: each answers with its usual failure value instead.
#include "usagereport/Tesspulse.h"

#include "platform/CodePage.h"
#include "usagereport/Pulse.h"
#include "usagereport/Settings.h"

using namespace tesspulse;

namespace {

// The callers' records hold text in the narrow code page, while the JSON body has to be UTF-8.
std::string Utf8(const std::string& narrow) {
  using tessaly::platform::CodePage;
  return tessaly::platform::Recode(narrow, CodePage::Ansi, CodePage::Utf8);
}

}  // namespace

std::int32_t DataCollection_VersionGet(ToolIdentity* identity) {
  try {
    if (identity == nullptr) return 0;
    const std::string body = StyledObject({{"id", Utf8(identity->id)}, {"versions", Utf8(identity->versions)}});
    Answer answer;
    // Delivery does not depend on the HTTP status, so an error answer with readable JSON still
    // yields its code.
    if (PostToTool(CurrentSettings(), "/Home/tool/version", body, answer) != Delivery::Delivered) return 0;
    VersionAnswer version = ParseVersionAnswer(answer.Text());
    // Without a new address the previous one stays, so a later 200 or a failed check does not
    // clear it.
    if (version.downloadAddress) SetDownloadAddress(std::move(*version.downloadAddress));
    return version.code;
  } catch (...) {
    return 0;
  }
}

bool DataCollection_OpenToolDownUrl() {
  try {
    (void)OpenPage(CurrentSettings(), DownloadAddress());
  } catch (...) {
  }
  // The result says nothing about the page: an empty or refused address and an opener that failed
  // to start also end here.
  return true;
}

bool DataCollection_OpenFeedbackQuestion(ToolIdentity* identity) {
  try {
    if (identity != nullptr) {
      // One copy supplies both the service address and the opener, so a replacement made meanwhile
      // cannot mix two sets.
      const Settings settings = CurrentSettings();
      (void)OpenPage(settings, settings.toolUrl + "/home#/suggest?id=" + identity->id);
    }
  } catch (...) {
  }
  return true;
}

bool DataCollection_OperationResponse(UsageReport* report) {
  try {
    if (report == nullptr) return false;
    const std::string body = StyledObject({{"datetime", Utf8(report->datetime)},
                                           {"id", Utf8(report->id)},
                                           {"status", Utf8(report->status)},
                                           {"versions", Utf8(report->versions)}});
    Answer answer;  // collected, never read
    // True means that an answer arrived, even one with an error status such as 500.
    return PostToTool(CurrentSettings(), "/Home/tool/statistics", body, answer) == Delivery::Delivered;
  } catch (...) {
    return false;
  }
}
