// The program's two text conversions between the system's narrow code page and wide text.
#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// Narrow text in the system's code page to wide text. Bad input is replaced, not reported;
// only a system that cannot convert at all raises (std::runtime_error "Error in conversion.").
std::wstring ToWide(std::string_view narrow);
// Wide text to the system's narrow code page; characters it cannot hold become '?'.
std::string ToNarrow(std::wstring_view wide);

}  // namespace tessaly
