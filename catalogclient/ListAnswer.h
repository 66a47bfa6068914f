// Reading the catalog's list answer into records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Records.h"

namespace tessnet {

struct ListAnswer {
  std::optional<std::string> token;  // only when the answer's "token" is a string
  std::optional<std::string> msg;    // only when the answer's "msg" is a string
};

// `answer` is the whole collected answer, status line and headers first; the JSON runs from
// its first "{". `records` becomes one record per element of "data", in order, reusing the
// storage of the records it held (a catalog queried again is mostly the same shape); texts
// come in the narrow code page. Members missing or of another kind read empty (or 0).
// Nothing, and `records` emptied, when there is no "{" or the JSON does not parse.
// Throws only what conversion or allocation throws.
std::optional<ListAnswer> ParseListAnswer(std::string_view answer, std::vector<CatalogRecord>& records);

}  // namespace tessnet
