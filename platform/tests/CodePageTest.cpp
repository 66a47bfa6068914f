/*
 * Pins down the text conversions and the character splitting with exact bytes, so that a change in
 * how many replacement characters come out shows as a failure. The tests name UTF-8 or GBK
 * outright and never the Ansi page, so the user's locale does not choose the code page. Table rows
 * carry a label that is printed when they fail.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaly::platform {
namespace {

struct WidenCase {
  const char* label;
  std::string narrow;
  std::wstring wide;
};

TEST(CodePage, Utf8WidenReplacesEachBadSequence) {
  // Each byte of a bad sequence gets its own U+FFFD: the cut-off E6 8E gives two, the encoded
  // surrogate ED A0 80 three and F4 90 80 80 four.
  const WidenCase cases[] = {
      {"empty", "", L""},
      {"ascii", "abc", L"abc"},
      {"chinese", "\xE6\x8E\xA8\xE8\x8D\x90\xE5\xAE\x89\xE8\xA3\x85", L"推荐安装"},
      {"supplementary", "\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {"lone continuation", "a\x80z", L"a\uFFFDz"},
      {"truncated at end", "a\xE6\x8E", L"a\uFFFD\uFFFD"},
      {"overlong", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"surrogate encoded", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"above unicode", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Widen(c.narrow, CodePage::Utf8), c.wide) << c.label;
  }
}

TEST(CodePage, Utf8NarrowRoundTripAndBadCodePoints) {
  EXPECT_EQ(Narrow(L"", CodePage::Utf8), "");
  EXPECT_EQ(Narrow(L"影音娱乐 v1", CodePage::Utf8), "\xE5\xBD\xB1\xE9\x9F\xB3\xE5\xA8\xB1\xE4\xB9\x90 v1");
  EXPECT_EQ(Widen(Narrow(L"驱动下载", CodePage::Utf8), CodePage::Utf8), L"驱动下载");
  std::wstring bad = L"a";
  // A lone surrogate, then the value one past the last code point 0x10FFFF: neither has a UTF-8
  // form, so each comes out as EF BF BD, which is U+FFFD.
  bad.push_back(static_cast<wchar_t>(0xD800));
  bad.push_back(static_cast<wchar_t>(0x110000));
  EXPECT_EQ(Narrow(bad, CodePage::Utf8), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CodePage, GbkBothWaysWithReplacement) {
  const std::string gbk = "\xCD\xC6\xBC\xF6\xB0\xB2\xD7\xB0";  // 推荐安装
  EXPECT_EQ(Widen(gbk, CodePage::Gbk), L"推荐安装");
  EXPECT_EQ(Narrow(L"推荐安装", CodePage::Gbk), gbk);
  // A character GBK lacks becomes the default character; a bad lead byte pair becomes U+FFFD.
  EXPECT_EQ(Narrow(L"a\u0E01b", CodePage::Gbk), "a?b");
  EXPECT_EQ(Narrow(std::wstring(1, static_cast<wchar_t>(0x1F600)), CodePage::Gbk), "?");
  EXPECT_EQ(Widen("\xFF", CodePage::Gbk), L"\uFFFD");
}

TEST(CodePage, RecodeUtf8ToUtf8OnlyMendsBadSequences) {
  EXPECT_EQ(Recode("\xE6\x8E\xA8 ok \xEF\xBF\xBD", CodePage::Utf8, CodePage::Utf8), "\xE6\x8E\xA8 ok \xEF\xBF\xBD");
  EXPECT_EQ(Recode("x\xFFy", CodePage::Utf8, CodePage::Utf8), "x\xEF\xBF\xBDy");
  EXPECT_EQ(Recode("\xCD\xC6", CodePage::Gbk, CodePage::Utf8), "\xE6\x8E\xA8");
}

// 亅 = 81 7C: a GBK character whose second byte is ASCII stays one character.
TEST(CodePage, SplitCharactersKeepsDoubleBytesTogether) {
  using Parts = std::vector<std::string_view>;
  // The expected views point at literals, not into text, which works because string views compare
  // by content. The literal before "b" is split because a hex escape would take the b as another
  // digit.
  const struct {
    const char* label;
    std::string text;
    CodePage page;
    Parts parts;
  } cases[] = {
      {"gbk ascii trail", "a\x81\x7C\x81\x60" "b", CodePage::Gbk, {"a", "\x81\x7C", "\x81\x60", "b"}},
      {"gbk bad trail", "\x81 x", CodePage::Gbk, {"\x81", " ", "x"}},
      {"gbk truncated", "x\x81", CodePage::Gbk, {"x", "\x81"}},
      {"gbk one-byte euro", "\x80|", CodePage::Gbk, {"\x80", "|"}},
      {"utf-8", "\xE9\xA9\xB1|\xFF", CodePage::Utf8, {"\xE9\xA9\xB1", "|", "\xFF"}},
      {"empty", "", CodePage::Gbk, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCharacters(c.text, c.page), c.parts) << c.label;
}

}  // namespace
}  // namespace tessaly::platform
