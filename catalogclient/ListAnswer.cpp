/*
 * Turns the text of a list answer into records and the optional msg and token. ParseListAnswer
 * skips to the first brace, parses the rest as JSON and fills the caller's records in place, so
 * that storage from an earlier list is used again. Because of that reuse, each reader below must
 * overwrite or clear its target even when a member is absent or of the wrong kind. Texts pass
 * through AssignNarrow, which brings them into the platform's narrow code page.
 */
#include "catalogclient/ListAnswer.h"

#include <json/value.h>

#include <cstdint>
#include <cstring>

#include "catalogclient/shared/JsonText.h"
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
    // ASCII runs eight bytes at a time.
    std::uint64_t word = 0;
    // The copy into `word` avoids a misaligned read, and the mask is zero only if no byte has its
    // high bit set. Otherwise, or with fewer than eight bytes left, one character is handled
    // below.
    if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ull) == 0)) {
      p += 8;
      continue;
    }
    const unsigned char b0 = *p;
    if (b0 < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte gives the length, its own payload bits and the smallest value that needs this
    // length. For E5 8A 9E, cp goes from 0x5 to 0x14A to 0x529E, which is above the minimum of
    // 0x800.
    if ((b0 & 0xE0) == 0xC0) { length = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { length = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { length = 4; cp = b0 & 0x07; min = 0x10000; }
    else return false;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // C0 80 decodes to 0, below its minimum of 0x80, and so fails as overlong.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    p += length;
  }
  return true;
}

// Texts are converted one by one after parsing: converting the whole answer first would let
// a narrow code page's trail bytes look like JSON escapes. Assigning keeps `out`'s storage.
void AssignNarrow(const Json::Value& value, std::string& out) {
  if (!value.isString()) {
    out.clear();
    return;
  }
  const char* begin = nullptr;
  const char* end = nullptr;
  // Begin and end pointers keep zero bytes inside the text and save a temporary string; they point
  // into `value`.
  value.getString(&begin, &end);
  const std::string_view text(begin, static_cast<std::size_t>(end - begin));
  // With a UTF-8 narrow code page, well-formed text converts to itself.
  if (tessaly::platform::AnsiIsUtf8() && IsWellFormedUtf8(text)) {
    out.assign(text);
  } else {
    out = tessaly::platform::Recode(text, CodePage::Utf8, CodePage::Ansi);
  }
}

// Returns a reference into `object`, or to a lasting null value that the readers turn into an
// empty text, an empty list or 0. `object` must outlive the result.
const Json::Value& Member(const Json::Value& object, const char* name) {
  static const Json::Value kMissing;
  if (!object.isObject()) return kMissing;
  const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found != nullptr ? *found : kMissing;
}

// Integers outside the int range, fractions and texts such as "1" all give 0.
std::int32_t SilentFlag(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue:
    case Json::uintValue: return value.isInt() ? value.asInt() : 0;
    case Json::booleanValue: return value.asBool() ? 1 : 0;
    default: return 0;
  }
}

void AssignTextList(const Json::Value& value, std::vector<std::string>& out) {
  if (!value.isArray()) {
    out.clear();
    return;
  }
  // Resizing keeps the strings already there for reuse. An item that is not a text becomes an
  // empty one, so the others keep their positions.
  out.resize(value.size());
  Json::ArrayIndex i = 0;
  for (const Json::Value& item : value) AssignNarrow(item, out[i++]);
}

// An element that is not an object still yields a record, with all fields blank.
void ReadRecord(const Json::Value& element, CatalogRecord& record) {
  AssignNarrow(Member(element, "id"), record.id);
  AssignNarrow(Member(element, "name"), record.name);
  AssignNarrow(Member(element, "info"), record.info);
  AssignNarrow(Member(element, "updated_at"), record.updated_at);
  AssignNarrow(Member(element, "version"), record.version);
  AssignNarrow(Member(element, "des"), record.des);
  // No member of the answer feeds this field, so an old value would otherwise stay.
  record.spare.clear();
  AssignNarrow(Member(element, "url"), record.url);
  AssignNarrow(Member(element, "icon"), record.icon);
  AssignNarrow(Member(element, "size"), record.size);
  AssignNarrow(Member(element, "args"), record.args);
  AssignNarrow(Member(element, "path"), record.path);
  record.silent = SilentFlag(Member(element, "silent"));
  AssignTextList(Member(element, "imgs"), record.imgs);
  AssignTextList(Member(element, "type"), record.type);
}

}  // namespace

std::optional<ListAnswer> ParseListAnswer(std::string_view answer, std::vector<CatalogRecord>& records) {
  const std::size_t start = answer.find('{');
  Json::Value root;
  if (start == std::string_view::npos || !webclient::ReadJson(answer.substr(start), root)) {
    records.clear();
    return std::nullopt;
  }

  ListAnswer out;
  std::string text;
  if (const Json::Value& msg = Member(root, "msg"); msg.isString()) {
    AssignNarrow(msg, text);
    out.msg = text;
  }
  if (const Json::Value& token = Member(root, "token"); token.isString()) {
    AssignNarrow(token, text);
    out.token = text;
  }
  const Json::Value& data = Member(root, "data");
  // Without a data array the answer still counts as parsed: msg and token are returned, with no
  // records.
  if (!data.isArray()) {
    records.clear();
    return out;
  }
  try {
    // Sized before the loop, so the index stays in range and surplus old records are gone.
    records.resize(data.size());
    Json::ArrayIndex i = 0;
    for (const Json::Value& element : data) ReadRecord(element, records[i++]);
  } catch (...) {
    records.clear();  // no half-filled list, nor one holding stale records
    throw;
  }
  return out;
}

}  // namespace tessnet
