/*
 * Runs one table through the three trimming functions: each row gives an input and the result of
 * trimming both ends, the start only and the end only.
 */
#include "stream/metadata/unicode_space.hpp"

#include <gtest/gtest.h>

using namespace quillarden::stream;

// The space between two broken bytes is not at an end, so it stays. A cut-off sequence such as E2
// 80 is not taken for the white space it could have begun.
TEST(UnicodeSpace, TrimsEveryWhiteSpaceCodePointAtTheEndsOnly) {
  const struct {
    std::string_view in, both, start, end;
  } cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {" a b ", "a b", "a b ", " a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xC2\xA0x"},        // U+00A0, U+3000
      {"\xE2\x80\xA8x\xC2\x85", "x", "x\xC2\x85", "\xE2\x80\xA8x"},        // U+2028, U+0085
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not white space
      {"\xFF \x80", "\xFF \x80", "\xFF \x80", "\xFF \x80"},                // broken UTF-8 stays
      {" \xE2\x80", "\xE2\x80", "\xE2\x80", " \xE2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.both);
    EXPECT_EQ(trim_white_space_start(c.in), c.start);
    EXPECT_EQ(trim_white_space_end(c.in), c.end);
  }
}
