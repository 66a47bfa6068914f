#include "common/Text.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace tessaly {
namespace {

// The suite runs under the C locale (CTest passes no LANG), which counts as UTF-8.
TEST(Text, ConversionsUnderTheDefaultLocale) {
  ASSERT_TRUE(platform::AnsiIsUtf8()) << platform::AnsiCodesetName();
  EXPECT_EQ(ToWide(""), L"");
  EXPECT_EQ(ToNarrow(L""), "");
  EXPECT_EQ(ToWide(ToNarrow(L"装机必备 1.0")), L"装机必备 1.0");
  EXPECT_EQ(ToWide("\xE5\xAE\x89\xFF"), L"安\uFFFD");
}

}  // namespace
}  // namespace tessaly
