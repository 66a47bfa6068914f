#include "catalogclient/ListAnswer.h"

#include <json/value.h>

#include "catalogclient/JsonText.h"
#include "platform/CodePage.h"

namespace tessnet {
namespace {

using tessaly::platform::CodePage;

// Well-formed UTF-8 as the platform's decoder sees it: no overlong forms, surrogates or values
// past U+10FFFF.
bool IsWellFormedUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char b0 = *p;
    if (b0 < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) { length = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { length = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { length = 4; cp = b0 & 0x07; min = 0x10000; }
    else return false;
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    p += length;
  }
  return true;
}

// Texts are converted one by one after parsing: converting the whole answer first would let
// a narrow code page's trail bytes look like JSON escapes.
std::string NarrowText(const Json::Value& value) {
  if (!value.isString()) return {};
  const char* begin = nullptr;
  const char* end = nullptr;
  value.getString(&begin, &end);
  const std::string_view text(begin, static_cast<std::size_t>(end - begin));
  // With a UTF-8 narrow code page, well-formed text converts to itself.
  if (tessaly::platform::AnsiIsUtf8() && IsWellFormedUtf8(text)) return std::string(text);
  return tessaly::platform::Recode(text, CodePage::Utf8, CodePage::Ansi);
}

const Json::Value& Member(const Json::Value& object, const char* name) {
  static const Json::Value kMissing;
  if (!object.isObject()) return kMissing;
  const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found != nullptr ? *found : kMissing;
}

std::int32_t SilentFlag(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue:
    case Json::uintValue: return value.isInt() ? value.asInt() : 0;
    case Json::booleanValue: return value.asBool() ? 1 : 0;
    default: return 0;
  }
}

std::vector<std::string> TextList(const Json::Value& value) {
  std::vector<std::string> out;
  if (!value.isArray()) return out;
  out.reserve(value.size());
  for (const Json::Value& item : value) out.push_back(NarrowText(item));
  return out;
}

CatalogRecord ReadRecord(const Json::Value& element) {
  CatalogRecord record;
  record.id = NarrowText(Member(element, "id"));
  record.name = NarrowText(Member(element, "name"));
  record.info = NarrowText(Member(element, "info"));
  record.updated_at = NarrowText(Member(element, "updated_at"));
  record.version = NarrowText(Member(element, "version"));
  record.des = NarrowText(Member(element, "des"));
  record.url = NarrowText(Member(element, "url"));
  record.icon = NarrowText(Member(element, "icon"));
  record.size = NarrowText(Member(element, "size"));
  record.args = NarrowText(Member(element, "args"));
  record.path = NarrowText(Member(element, "path"));
  record.silent = SilentFlag(Member(element, "silent"));
  record.imgs = TextList(Member(element, "imgs"));
  record.type = TextList(Member(element, "type"));
  return record;
}

}  // namespace

std::optional<ListAnswer> ParseListAnswer(std::string_view answer) {
  const std::size_t start = answer.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  Json::Value root;
  if (!ReadJson(answer.substr(start), root)) return std::nullopt;

  ListAnswer out;
  if (const Json::Value& msg = Member(root, "msg"); msg.isString()) out.msg = NarrowText(msg);
  if (const Json::Value& token = Member(root, "token"); token.isString()) out.token = NarrowText(token);
  const Json::Value& data = Member(root, "data");
  if (data.isArray()) {
    out.records.reserve(data.size());
    for (const Json::Value& element : data) out.records.push_back(ReadRecord(element));
  }
  return out;
}

}  // namespace tessnet
