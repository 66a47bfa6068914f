/*
 * Both conversions delegate to the platform layer with the Ansi code page, so they stay paired.
 */
#include "common/Text.h"

#include "platform/CodePage.h"

namespace tessaly {

std::wstring ToWide(std::string_view narrow) {
  return platform::Widen(narrow, platform::CodePage::Ansi);
}

std::string ToNarrow(std::wstring_view wide) {
  return platform::Narrow(wide, platform::CodePage::Ansi);
}

}  // namespace tessaly
