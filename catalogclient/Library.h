// The library's own state and the list request, behind the exports; tests reach them here.
#pragma once

#include <string>
#include <string_view>

#include "catalogclient/Settings.h"
#include "catalogclient/shared/Answer.h"
#include "catalogclient/shared/Request.h"
#include "common/Records.h"

namespace tessnet {

using webclient::Answer;
using webclient::Delivery;

// The machine token as DriverInfo_Init last set it; empty before.
std::string MachineToken();
bool HasSession();

// GET of the list, header output on, collected into `answer`.
[[nodiscard]] Delivery FetchList(const Settings& settings, const std::string& token, Answer& answer);

// Replaces the session's records (emptied when the answer does not parse), and its msg and
// token when the answer has them as texts; points `session` at it. False when the answer did
// not parse or no session exists.
[[nodiscard]] bool LoadList(std::string_view answerText, CatalogSession** session);

}  // namespace tessnet
