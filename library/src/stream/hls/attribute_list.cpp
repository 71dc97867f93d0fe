/*
 * Splits a tag's attribute text into name and value pairs by consuming it from the front, and
 * looks values up by name. Malformed text ends the parse without an error, keeping the earlier
 * pairs.
 */
#include "stream/hls/attribute_list.hpp"

#include <algorithm>

namespace quillarden::stream::hls {

namespace {

std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<Attribute> parse_attribute_list(std::string_view text) {
  std::vector<Attribute> out;
  while (!trim_blanks(text).empty()) {
    const std::size_t eq = text.find('=');
    const std::string_view name = trim_blanks(text.substr(0, eq));
    // A comma or quote in the name means an item without "=" came first: "A,B=1" would otherwise
    // yield the name "A,B".
    if (eq == std::string_view::npos || name.empty() || name.find_first_of(",\"") != std::string_view::npos) break;
    std::string_view rest = trim_blanks(text.substr(eq + 1));
    if (rest.starts_with('"')) {
      const std::size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) break;
      const std::string_view after = trim_blanks(rest.substr(close + 1));
      if (!after.empty() && after.front() != ',') break;
      out.push_back({std::string(name), std::string(rest.substr(1, close - 1))});
      // Steps over the comma; a trailing one leaves nothing and ends the loop.
      text = after.empty() ? after : after.substr(1);
    } else {
      const std::size_t comma = rest.find(',');
      // Without a comma, substr takes the whole rest.
      out.push_back({std::string(name), std::string(trim_blanks(rest.substr(0, comma)))});
      text = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return out;
}

std::optional<std::string> find_attribute(const std::vector<Attribute>& attributes, std::string_view name) {
  // Duplicates are kept by the parser, so the earliest one wins here.
  const auto it = std::ranges::find(attributes, name, &Attribute::name);
  if (it == attributes.end()) return std::nullopt;
  return it->value;
}

}  // namespace quillarden::stream::hls
