/*
 * Runs a table of byte strings through utf8_lossy and compares each result with the expected text.
 * Well-formed input must come back unchanged, and each ill-formed piece must turn into one U+FFFD.
 */
#include "stream/utf8.hpp"

#include <gtest/gtest.h>

using quillarden::stream::utf8_lossy;

namespace {
std::string lossy(std::string_view s) {
  // The size travels with the pointer, so the embedded NUL of the last case is converted like any
  // other byte instead of ending the input.
  return utf8_lossy({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
constexpr const char* R = "\xEF\xBF\xBD";
}  // namespace

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"Latin-1 caf\xE9!", std::string("Latin-1 caf") + R + "!"},
      {"\xC0\x80", std::string(R) + R},                 // overlong lead bytes are single errors
      {"\xE2\x82", R},                                  // cut-off sequence: one replacement
      {"\xE2\x82x", std::string(R) + "x"},
      {"\xED\xA0\x80", std::string(R) + R + R},         // surrogate: the second byte is out of range
      {"\xF4\x90\x80\x80", std::string(R) + R + R + R}, // above U+10FFFF
      {"\xF0\x9F\x8E", R},
      {"\x80\xBF", std::string(R) + R},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy(c.in), c.want) << c.in;
}
