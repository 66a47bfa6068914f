// Text conversion between narrow code pages and wide (UTF-32 on Linux) text.
// Like the Windows conversions with flags 0, bad input is replaced, never reported:
// an invalid byte sequence becomes U+FFFD, a character the target cannot hold becomes '?'.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::platform {

enum class CodePage {
  Ansi,  // the codeset of the user's locale; the C/POSIX locale counts as UTF-8
  Utf8,
  Gbk,   // code page 936
};

// Raised only when the system cannot convert between the two code pages at all.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The iconv name of the user's locale codeset, read once (LC_ALL, LC_CTYPE, LANG).
const std::string& AnsiCodesetName();
bool AnsiIsUtf8();

std::wstring Widen(std::string_view text, CodePage from);
std::string Narrow(std::wstring_view text, CodePage to);
// Through wide text, as the two-step Windows conversion does.
std::string Recode(std::string_view text, CodePage from, CodePage to);

// The text cut into its characters, each a view of its bytes. A byte that starts no valid
// character of the code page stands alone.
std::vector<std::string_view> SplitCharacters(std::string_view text, CodePage page);

}  // namespace tessaly::platform
