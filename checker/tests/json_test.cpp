/*
 * Pins the exact text of the JSON output at two levels: the append functions for single numbers
 * and strings, and JsonWriter, which builds whole documents from a sequence of calls. The append
 * functions add to a string that the caller owns, so two small helpers give each call an empty one
 * and return it. The writer test sends one sequence through both layouts, so its two expected
 * texts differ only in white space.
 */
#include "json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillarden::checker {
namespace {

std::string number(double v) {
  std::string out;
  append_json_number(out, v);
  return out;
}

std::string as_json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

// Plain form covers the rows from 0.00001 up to 9999999999999998.0; beyond them 0.000009 gives
// 9e-6 and 1e16 gives 1e+16. Whole numbers in plain form keep a ".0". JSON has no NaN or infinity,
// so these become null.
TEST(JsonNumber, ShortestRoundTripInPlainOrExponentForm) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {-120.0, "-120.0"},
      {10.0, "10.0"},
      {100.0, "100.0"},
      {0.25, "0.25"},
      {12.34, "12.34"},
      {-14.2, "-14.2"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.00012, "0.00012"},
      {0.00001, "0.00001"},
      {-0.00001, "-0.00001"},
      {0.000009, "9e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {-1.25e16, "-1.25e+16"},
      {123456789012345680000.0, "1.2345678901234568e+20"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  // Comparing texts tells -0.0 from 0.0, which are equal as doubles.
  for (const auto& r : rows) EXPECT_EQ(number(r.value), r.text) << r.text;
}

TEST(JsonNumber, IntegersArePlainDecimal) {
  std::string out;
  // Both numbers go into one string, so the call must append and leave earlier text alone. The
  // maximum is above 2^53, where a detour through double would change digits.
  append_json_integer(out, 0);
  out += ' ';
  append_json_integer(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "0 18446744073709551615");
}

TEST(JsonString, EscapesOnlyQuoteBackslashAndControls) {
  using namespace std::string_view_literals;
  // The row with a NUL needs the sv suffix: a view made from a plain literal would stop at the NUL
  // and hold only "a".
  struct Row {
    std::string_view in;
    std::string_view out;
  } rows[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"a\0b"sv, R"("a\u0000b")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"Радио ☕ 📻", "\"Радио ☕ 📻\""},
  };
  for (const auto& r : rows) EXPECT_EQ(as_json_string(r.in), r.out) << r.out;
}

// E2 82 is a valid start of a three-byte sequence, so the pair gives one mark. ED can't be
// followed by A0, so each of those three bytes gets its own.
TEST(JsonString, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Row {
    std::string in;
    std::string out;
  } rows[] = {
      {"\xFF", r},
      {"a\xC3", "a" + r},                           // cut short at the end
      {"\xE2\x82x", r + "x"},                       // one U+FFFD for the maximal subpart
      {"\xC0\xAF", r + r},                          // overlong
      {"\xED\xA0\x80", r + r + r},                  // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},          // above U+10FFFF
      {"\xF0\x9F\x93", r},                          // emoji cut short
      {"\x80\"", r + "\\\""},
      {"\xE2\x82\xAC\xF0\x9F\x93\xBB", "\xE2\x82\xAC\xF0\x9F\x93\xBB"},  // well-formed stays
  };
  for (const auto& row : rows) EXPECT_EQ(as_json_string(row.in), "\"" + row.out + "\"") << row.out;
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
  const auto write = [](JsonWriter::Layout layout) {
    std::string out;
    JsonWriter json(out, layout);
    json.begin_object();
    json.key("a");
    json.integer(1);
    // An empty object or array closes on the same line in the pretty layout too.
    json.key("empty");
    json.begin_object();
    json.end_object();
    json.key("list");
    json.begin_array();
    json.boolean(true);
    json.begin_object();
    json.key("k");
    json.null();
    json.end_object();
    json.end_array();
    json.key("none");
    json.begin_array();
    json.end_array();
    json.key("s");
    json.string("x");
    json.end_object();
    return out;
  };
  EXPECT_EQ(write(JsonWriter::Layout::Compact), R"({"a":1,"empty":{},"list":[true,{"k":null}],"none":[],"s":"x"})");
  EXPECT_EQ(write(JsonWriter::Layout::Pretty),
            "{\n"
            "  \"a\": 1,\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    true,\n"
            "    {\n"
            "      \"k\": null\n"
            "    }\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"s\": \"x\"\n"
            "}");
}

}  // namespace
}  // namespace quillarden::checker
