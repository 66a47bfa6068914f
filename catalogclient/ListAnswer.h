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
  std::vector<CatalogRecord> records;
};

// `answer` is the whole collected answer, status line and headers first; the JSON runs from
// its first "{". Texts come back in the narrow code page. Nothing when there is no "{" or the
// JSON does not parse; members missing or of another kind read empty (or 0) instead.
// Throws only what conversion or allocation throws.
std::optional<ListAnswer> ParseListAnswer(std::string_view answer);

}  // namespace tessnet
