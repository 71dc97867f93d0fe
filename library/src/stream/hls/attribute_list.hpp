// The attribute lists of HLS tags (RFC 8216 section 4.2): comma-separated
// NAME=VALUE pairs, where a quoted-string value may hold commas. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillarden::stream::hls {

struct Attribute {
  std::string name;   // as written ([A-Z0-9-] by the RFC; compared exactly)
  std::string value;  // a quoted string without its quotes; other values as written

  bool operator==(const Attribute&) const = default;
};

// The pairs of `text` (the part of a tag line after its ":"), in order. A
// quoted value runs to the next double quote whatever it holds; an unquoted
// one to the next comma. Spaces and tabs around names and values are dropped.
// Reading stops at the first pair that breaks the grammar (no "=", an empty
// name, an unterminated quote, text between a closing quote and the next
// comma); the pairs before it count. Pure.
std::vector<Attribute> parse_attribute_list(std::string_view text);

// The value of the first pair named `name` exactly; none when there is none.
// A copy, so that it outlives a list parsed on the spot.
std::optional<std::string> find_attribute(const std::vector<Attribute>& attributes, std::string_view name);

}  // namespace quillarden::stream::hls
