#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace u8 = orvane_core::utf8;

TEST(Utf8, WellFormedTextOnly) {
  EXPECT_TRUE(u8::valid("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9"));
  EXPECT_TRUE(u8::valid("\xef\xbf\xbd"));  // U+FFFD itself is a character
  EXPECT_TRUE(u8::valid(""));
  // A stray byte, a cut-off pair, overlong forms, a surrogate, past U+10FFFF,
  // a cut-off triple.
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xc1\x81", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xe2\x82"})
    EXPECT_FALSE(u8::valid(bad)) << bad;
}

// An ill-formed sequence gives U+FFFD and takes only its first byte, so the
// character after it is still seen.
TEST(Utf8, IllFormedSequencesTakeOneByte) {
  const std::string_view text = "\xe2\x82 a\xc1\x81";
  std::size_t at = 0;
  std::u32string got;
  while (at < text.size()) got += u8::next(text, at);
  EXPECT_EQ(got, (std::u32string{0xFFFD, 0xFFFD, U' ', U'a', 0xFFFD, 0xFFFD}));
}

TEST(Utf8, AppendIsReadBack) {
  for (const char32_t c : {U'a', char32_t{0x7F}, char32_t{0x80}, char32_t{0x307}, char32_t{0x7FF}, char32_t{0x800},
                           char32_t{0x20AC}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    u8::append(s, c);
    std::size_t at = 0;
    EXPECT_EQ(u8::next(s, at), c);
    EXPECT_EQ(at, s.size());
  }
}

TEST(Utf8, WhiteSpace) {
  for (const char32_t c : {U' ', U'\t', U'\n', char32_t{0x85}, char32_t{0xA0}, char32_t{0x2003}, char32_t{0x3000}})
    EXPECT_TRUE(u8::is_space(c));
  for (const char32_t c : {U'a', U'-', char32_t{0x200B}, char32_t{0xFFFD}}) EXPECT_FALSE(u8::is_space(c));
}
