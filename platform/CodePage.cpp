/*
 * Converts text between UTF-8, code page 936 and the locale's codeset, with wide strings of one
 * code point per element as the middle form. Pages that amount to UTF-8 use the decoder and
 * encoder written here, and the others go through iconv. Malformed text does not make a conversion
 * fail: widening puts U+FFFD for a bad byte, and narrowing through iconv puts '?' for a character
 * the target lacks. A codeset iconv cannot open throws ConversionError. The locale's codeset is
 * read once, on first use, and kept for the life of the process.
 */
#include "platform/CodePage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace tessaly::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

std::string ReadAnsiCodeset() {
  // A separate locale object leaves the process-wide locale alone. The name is copied into a
  // string before freelocale, after which the returned pointer may no longer be valid.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return "UTF-8";
  std::string name = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  // Plain ASCII names are widened to UTF-8, which encodes ASCII the same way and can also carry
  // every other character.
  if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "POSIX") return "UTF-8";
  return name;
}

bool IsUtf8Name(const std::string& name) {
  return strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0;
}

bool UsesUtf8(CodePage page) {
  return page == CodePage::Utf8 || (page == CodePage::Ansi && AnsiIsUtf8());
}

const char* IconvName(CodePage page) {
  switch (page) {
    case CodePage::Gbk: return "CP936";
    case CodePage::Utf8: return "UTF-8";
    case CodePage::Ansi: break;
  }
  // The pointer stays valid because the string behind it is a function-local static.
  return AnsiCodesetName().c_str();
}

// Leaves out the surrogates D800 to DFFF and anything above 10FFFF, which UTF-8 may not encode.
bool IsScalarValue(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Decodes one UTF-8 sequence at text[i]; on an invalid or truncated sequence consumes one byte
// and yields U+FFFD, as the Windows decoder does for each maximal bad subpart.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  // Needs i < text.size(). Every path moves i on by at least one, which is what ends the callers'
  // loops.
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) { ++i; return b0; }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // min is the smallest value that needs this length, so overlong forms are refused: C0 80 decodes
  // to 0, below 0x80, and gives U+FFFD for C0 and again for 80.
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else { ++i; return kReplacement; }
  if (i + len > text.size()) { ++i; return kReplacement; }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) { ++i; return kReplacement; }
    // For E4 BD A0, cp goes from 4 to 0x13D to 0x4F60.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || !IsScalarValue(cp)) { ++i; return kReplacement; }
  i += len;
  return cp;
}

void EncodeUtf8(char32_t cp, std::string& out) {
  // A lone surrogate in a wide string thus comes out as EF BF BD instead of invalid UTF-8.
  if (!IsScalarValue(cp)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // For U+20AC the three bytes are E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure as -1, not null, so this test must come before the handle takes
  // ownership and would later close it.
  if (cd == reinterpret_cast<iconv_t>(-1)) throw ConversionError("Error in conversion.");
  return IconvHandle(cd);
}

std::wstring WidenWithIconv(std::string_view text, const char* from) {
  // Naming the byte order keeps iconv from writing a byte order mark; the units land in char32_t
  // as a little-endian machine stores them.
  IconvHandle cd = OpenIconv("UTF-32LE", from);
  std::wstring out;
  out.reserve(text.size());
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char32_t buf[256];
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(buf);
    size_t outLeft = sizeof(buf);
    const size_t rc = iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &outPtr, &outLeft);
    const size_t produced = (sizeof(buf) - outLeft) / sizeof(char32_t);
    // iconv may have converted good characters before it stopped, so the output is kept before the
    // error is looked at.
    for (size_t k = 0; k < produced; ++k) out.push_back(static_cast<wchar_t>(buf[k]));
    if (rc == static_cast<size_t>(-1)) {
      // Only the buffer is full: in and inLeft have already moved on, and the next round starts
      // with an empty buffer.
      if (errno == E2BIG) continue;
      // EILSEQ or a truncated sequence at the end: replace one byte and go on.
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++in;
      --inLeft;
      // Returns the converter to its initial state, so the skipped byte does not affect what
      // follows.
      iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string NarrowWithIconv(std::wstring_view text, const char* to) {
  IconvHandle cd = OpenIconv(to, "UTF-32LE");
  std::string out;
  out.reserve(text.size() * 2);
  char buf[1024];
  // Converting one character per call confines a failure to a single '?'.
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    char* in = reinterpret_cast<char*>(&c);
    size_t inLeft = sizeof(c);
    char* outPtr = buf;
    size_t outLeft = sizeof(buf);
    // Surrogates and values out of range skip iconv and take the same failure branch.
    const size_t rc = IsScalarValue(c)
        ? iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &outPtr, &outLeft)
        : static_cast<size_t>(-1);
    if (rc == static_cast<size_t>(-1)) {
      out.push_back(kDefaultChar);
      iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    out.append(buf, sizeof(buf) - outLeft);
  }
  return out;
}

// Converts into room for one code point, then two ...: the first room that takes any input
// took exactly the first character.
size_t FirstCharacterLength(iconv_t cd, std::string_view text) {
  // With room for one code point, a two-byte character followed by more text fills the buffer, and
  // inLeft has dropped by 2, the length returned. More room is tried only when nothing was taken
  // because the output was too small.
  for (size_t room = 1; room <= 4; ++room) {
    char32_t buf[4];
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = reinterpret_cast<char*>(buf);
    size_t outLeft = room * sizeof(char32_t);
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Saved first, because the reset call below may change errno.
    const int error = errno;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (inLeft < text.size()) return text.size() - inLeft;
    if (rc != static_cast<size_t>(-1) || error != E2BIG) break;
  }
  // Invalid or truncated input counts as one byte, the same step WidenWithIconv takes over a bad
  // byte.
  return 1;
}

}  // namespace

const std::string& AnsiCodesetName() {
  static const std::string name = ReadAnsiCodeset();
  return name;
}

bool AnsiIsUtf8() {
  static const bool utf8 = IsUtf8Name(AnsiCodesetName());
  return utf8;
}

std::wstring Widen(std::string_view text, CodePage from) {
  if (text.empty()) return {};
  if (!UsesUtf8(from)) return WidenWithIconv(text, IconvName(from));
  std::wstring out;
  // Enough for any input, since a code point takes at least one byte.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out.push_back(static_cast<wchar_t>(DecodeUtf8(text, i)));
  return out;
}

std::string Narrow(std::wstring_view text, CodePage to) {
  if (text.empty()) return {};
  if (!UsesUtf8(to)) return NarrowWithIconv(text, IconvName(to));
  std::string out;
  out.reserve(text.size() * 3);
  for (wchar_t wc : text) EncodeUtf8(static_cast<char32_t>(wc), out);
  return out;
}

std::string Recode(std::string_view text, CodePage from, CodePage to) {
  if (text.empty()) return {};
  if (UsesUtf8(from) && UsesUtf8(to)) {
    // Same code page: only bad sequences change; skip the wide step for valid ASCII runs.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) { out.push_back(static_cast<char>(b)); ++i; continue; }
      const size_t start = i;
      const char32_t cp = DecodeUtf8(text, i);
      // Valid sequences are copied byte for byte, while a bad byte such as FF grows to the three
      // bytes EF BF BD, so the output can be longer than the input.
      if (cp == kReplacement && !(i - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD")) {
        EncodeUtf8(kReplacement, out);
      } else {
        out.append(text.substr(start, i - start));
      }
    }
    return out;
  }
  // A bad byte becomes U+FFFD on the way, and then '?' if the target page has no such character.
  return Narrow(Widen(text, from), to);
}

// The pieces are views into text, so its buffer must outlive them. Joined in order they give the
// input back, bad bytes included: "a" followed by E4 BD A0 in UTF-8 splits into lengths 1 and 3.
std::vector<std::string_view> SplitCharacters(std::string_view text, CodePage page) {
  std::vector<std::string_view> characters;
  characters.reserve(text.size());
  const bool utf8 = UsesUtf8(page);
  IconvHandle cd;
  // A byte below 0x80 at a character's start is ASCII in every locale codeset.
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    if (static_cast<unsigned char>(text[at]) >= 0x80) {
      if (utf8) {
        size_t next = at;
        DecodeUtf8(text, next);
        length = next - at;
      } else {
        // Opened at the first byte that needs it and reused, so pure ASCII text neither pays for a
        // converter nor throws over an unknown codeset.
        if (!cd) cd = OpenIconv("UTF-32LE", IconvName(page));
        length = FirstCharacterLength(static_cast<iconv_t>(cd.get()), text.substr(at));
      }
    }
    characters.push_back(text.substr(at, length));
    at += length;
  }
  return characters;
}

}  // namespace tessaly::platform
