// JSON bodies out and answers in.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace webclient {

// The layout of JsonCpp's StyledWriter (three-space indent, members in key order, short arrays
// on one line, a final line end), except that bytes above 0x7F are written as they are, so
// UTF-8 texts reach the services unescaped.
std::string WriteStyled(const Json::Value& root);

// Parses with the features of JsonCpp's classic Reader (comments allowed, nothing else
// relaxed, text after the root ignored). False when the text is not JSON.
[[nodiscard]] bool ReadJson(std::string_view text, Json::Value& root);

}  // namespace webclient
