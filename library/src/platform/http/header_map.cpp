/*
 * Parses single header lines and stores fields for lookup without regard to case.
 * parse_header_line() yields a checked, lower-case name with its value; HeaderMap::append() lowers
 * names itself, so it takes any case. Lookups scan the fields in arrival order.
 */
#include "platform/http/header_map.hpp"

#include <algorithm>

namespace quillarden::platform::http {

namespace {

// Changes ASCII letters only, so the locale plays no part and bytes from 0x80 up pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool same_name(std::string_view stored_lower, std::string_view name) {
  // The sizes must match first, because std::equal reads as many characters from `name` as the
  // stored name has.
  return stored_lower.size() == name.size() &&
         std::equal(stored_lower.begin(), stored_lower.end(), name.begin(),
                    [](char a, char b) { return a == lower(b); });
}

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

void HeaderMap::append(std::string_view name, std::string value) {
  std::string lowered(name);
  for (char& c : lowered) c = lower(c);
  fields_.push_back({std::move(lowered), std::move(value)});
}

// The view points into the stored field, so it must not be used after the map is changed or
// destroyed.
std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  for (const HeaderField& f : fields_)
    if (same_name(f.name, name)) return std::string_view(f.value);
  return std::nullopt;
}

std::vector<std::string_view> HeaderMap::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const HeaderField& f : fields_)
    if (same_name(f.name, name)) out.emplace_back(f.value);
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line) {
  // Only the first colon splits: "X-Time: 10:30" gives "x-time" and "10:30".
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim_ascii(line.substr(0, colon));
  const std::string_view value = trim_ascii(line.substr(colon + 1));
  if (name.empty() || !std::ranges::all_of(name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  // The unsigned type matters: as a negative signed char, a byte such as 0xE9 would fall below
  // 0x20 and the line would be dropped.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return std::nullopt;
  std::string lowered(name);
  for (char& c : lowered) c = lower(c);
  return std::pair{std::move(lowered), std::string(value)};
}

// Stricter than parse_header_line(), which lets bytes from 0x80 up through. An empty value passes.
bool is_visible_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

}  // namespace quillarden::platform::http
