/*
 * Checks UTF-8 validation, lossy decoding, sequence measurement and encoding against tables of
 * hand-written byte strings. The tables expect one replacement character per maximal ill-formed
 * subpart, so the number of replacements in the first test and the skip counts in the second
 * describe the same rule from two sides. The encoding test closes the loop by feeding its output
 * back to the validator.
 */
#include "quillarden/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillarden {
namespace {

// Held as a std::string so that R + R and "text" + R concatenate in the tables.
const std::string R(kReplacementCharacter);

TEST(Utf8, ValidityAndLossyDecodingFollowTheStandard) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"Latin-1 caf\xE9!", false, "Latin-1 caf" + R + "!"},
      {"\xE9", false, R},
      {"\xC0\x80", false, R + R},                  // overlong lead bytes are single errors
      {"\xC0\xAF", false, R + R},
      {"\xE0\x80\xAF", false, R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", false, R + R + R},          // surrogate: the second byte is out of range
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false, R + R + R + R + R},
      {"\xC3", false, R},
      {"\xE2\x82", false, R},                      // cut-off sequence: one maximal subpart
      {"\xE2\x82x", false, R + "x"},
      {"\xF0\x9F\x8E", false, R},
      {"\x80", false, R},
      {"\x80\xBF", false, R + R},
      {"\xFF\xFE", false, R + R},
      {"a\x80" "b", false, "a" + R + "b"},
  };
  // Both overloads, the text one and the byte-span one, must agree on each case. PrintToString
  // escapes the bytes, which keeps malformed input readable in a failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << ::testing::PrintToString(c.bytes);
    // The span borrows c.bytes and takes its size explicitly, so the embedded NUL case is passed
    // as three bytes.
    const std::span<const unsigned char> raw(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(is_valid_utf8(raw), c.valid) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8_lossy(raw), c.lossy) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, SequenceLengthGivesTheMaximalIllFormedSubpart) {
  struct Case {
    std::string text;
    std::size_t pos;
    std::size_t length;
    std::size_t skip;  // checked only when length is 0
  };
  // A length of 0 marks an ill-formed sequence, and skip then tells how many bytes form one error:
  // F0 9F 41 gives 2, because 41 cannot continue the sequence.
  const std::vector<Case> cases = {
      {"a", 0, 1, 0},
      {"x\xC3\xA9", 1, 2, 0},
      {"\xF4\x8F\xBF\xBF", 0, 4, 0},  // U+10FFFF, the last scalar value
      {"\xEF\xBF\xBD", 0, 3, 0},
      {"\xF4\x8F\xBF", 0, 0, 3},      // cut off at the end of the text
      {"\xE0\x9F\x80", 0, 0, 1},      // overlong: the second byte is already wrong
      {"\xF0\x9F\x41", 0, 0, 2},
      {"\xC1\xBF", 0, 0, 1},
  };
  for (const auto& c : cases) {
    std::size_t skip = 0;
    EXPECT_EQ(utf8_sequence_length(c.text, c.pos, skip), c.length) << ::testing::PrintToString(c.text);
    if (c.length == 0) {
      EXPECT_EQ(skip, c.skip) << ::testing::PrintToString(c.text);
    }
  }
}

TEST(Utf8, AppendWritesTheShortestFormAtEachBoundary) {
  const struct {
    char32_t c;
    std::string want;
  } cases[] = {
      {U'\0', std::string(1, '\0')}, {0x7F, "\x7F"},         {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},           {0x800, "\xE0\xA0\x80"}, {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string shows that the function appends and does not overwrite.
    std::string out = "x";
    append_utf8(out, c.c);
    EXPECT_EQ(out, "x" + c.want) << static_cast<unsigned>(c.c);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

}  // namespace
}  // namespace quillarden
