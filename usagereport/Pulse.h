// The pieces behind the exports: request bodies, the tool service request, the version answer
// and page opening.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "catalogclient/shared/Answer.h"
#include "catalogclient/shared/Request.h"
#include "usagereport/Settings.h"

namespace tesspulse {

using webclient::Answer;
using webclient::Delivery;

// An object of text members in JsonCpp StyledWriter's layout (members in key order), texts
// written as they are; give them UTF-8.
std::string StyledObject(const std::map<std::string, std::string>& members);

// POST of `body` to the tool service path, header output on; the answer, capped at the
// ceiling, goes to `answer`.
[[nodiscard]] Delivery PostToTool(const Settings& settings, const std::string& path, const std::string& body,
                                  Answer& answer);

struct VersionAnswer {
  std::int32_t code = 0;                       // 0 unless "code" is a JSON integer in range
  std::optional<std::string> downloadAddress;  // with code 202 and a text "data", narrow
};

// `answer` is the whole collected answer; the JSON runs from its first "{".
VersionAnswer ParseVersionAnswer(std::string_view answer);

// Web addresses only: anything else handed to an opener could open a local file or program.
bool IsWebAddress(std::string_view address);

// Hands a web address to the opener, detached and without a shell. False when the address
// is refused or the opener could not be started.
[[nodiscard]] bool OpenPage(const Settings& settings, const std::string& address);

// The download page address as the last version answer set it; empty before.
std::string DownloadAddress();
void SetDownloadAddress(std::string address);

}  // namespace tesspulse
