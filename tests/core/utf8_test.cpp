#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

TEST(Utf8, AcceptsOnlyStrictUtf8) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"right", true},
      {"\xC3\xA9", true},              // U+00E9
      {"\xEF\xBF\xBF", true},          // U+FFFF
      {"\xF0\x9F\x98\x80", true},      // U+1F600
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF, the last code point
      {std::string("a\0b", 3), true},  // NUL is a character like any other
      {"\x80", false},                 // stray continuation byte
      {"\xC3", false},                 // truncated sequence
      {"\xE2\x82", false},             // truncated sequence
      {"\xC0\x80", false},             // overlong NUL
      {"\xC1\xBF", false},             // overlong
      {"\xE0\x80\x80", false},         // overlong
      {"\xF0\x80\x80\x80", false},     // overlong
      {"\xED\xA0\x80", false},         // surrogate U+D800
      {"\xED\xBF\xBF", false},         // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xF5\x80\x80\x80", false},     // never a lead byte
      {"\xFF", false},
      {"ab\xC3(", false},  // bad continuation after a valid start
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << ::testing::PrintToString(c.text);
  }
}

TEST(Utf8, DecodesOneCodePointAndItsLength) {
  struct Case {
    std::string text;
    size_t at;
    size_t length;  // 0: not strict UTF-8 there
    char32_t cp;
  };
  const Case cases[] = {
      {"a", 0, 1, U'a'},
      {std::string("\0", 1), 0, 1, 0},
      {"x\xC3\xA9", 1, 2, 0xE9},
      {"\xE2\x82\xAC", 0, 3, 0x20AC},
      {"\xF0\x9F\x98\x80!", 0, 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 0, 4, 0x10FFFF},
      {"\xC3\xA9", 1, 0, 0},          // a continuation byte on its own
      {"\xE2\x82", 0, 0, 0},          // cut short
      {"\xC0\xAF", 0, 0, 0},          // overlong "/"
      {"\xE0\x9F\xBF", 0, 0, 0},      // overlong
      {"\xF0\x8F\xBF\xBF", 0, 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0, 0},  // above U+10FFFF
      {"\xE2(\xAC", 0, 0, 0},         // bad continuation
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    const size_t length = decodeUtf8(c.text, c.at, cp);
    EXPECT_EQ(length, c.length) << ::testing::PrintToString(c.text) << " at " << c.at;
    if (c.length != 0 && length == c.length) {
      EXPECT_EQ(cp, c.cp) << ::testing::PrintToString(c.text);
    }
  }
}

}  // namespace
}  // namespace tavrin
