// Response headers: names compare without regard to case, and a name sent
// several times keeps every value in arrival order. Shared by the HTTP client
// and the raw ICY fallback, which read header lines by the same rules.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillarden::platform::http {

struct HeaderField {
  std::string name;   // lower case
  std::string value;  // raw bytes as sent (may hold bytes from 0x80 up)
};

// Owned by its response; copies are independent.
class HeaderMap {
 public:
  // Adds a value after any earlier ones of the same name. `name` is stored in
  // lower case.
  void append(std::string_view name, std::string value);
  // The first value of `name` (any case), if any.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of `name`, in arrival order.
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  // All fields in arrival order.
  std::span<const HeaderField> fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<HeaderField> fields_;
};

// Reads one header line (its line ending already removed): the name before
// the first ":" and the value after it, both trimmed of ASCII white space
// (space, tab, LF, FF, CR). Gives none when the line must be skipped: no ":",
// a name that is not an HTTP token, or a value holding a control byte other
// than tab (or 0x7F). The name comes back in lower case. Pure.
std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line);

// True when every byte is a tab or lies in 0x20..0x7E: the rule for header
// values that are read as text. Pure.
bool is_visible_ascii(std::string_view value);

}  // namespace quillarden::platform::http
