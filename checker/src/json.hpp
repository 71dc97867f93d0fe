// Our JSON writer: compact (no white space) or pretty (two-space indent, ": "
// after keys). Its exact output is part of the report format, hence our own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillarden::checker {

// Appends `text` as a JSON string. Escapes only '"', '\\' and U+0000..U+001F
// (\b \t \n \f \r, others \u00xx); everything else is written raw, except
// that each ill-formed UTF-8 subpart becomes U+FFFD, so that any bytes give
// valid JSON.
void append_json_string(std::string& out, std::string_view text);

// Appends a 64-bit float: the shortest digits that read back to the same
// value; plain notation with ".0" on whole values for 1e-5 <= |x| < 1e16
// ("-0.0" included), else "d.ddde+N" / "de-N"; NaN and infinities as null.
void append_json_number(std::string& out, double value);

// Appends an unsigned integer in plain decimal.
void append_json_integer(std::string& out, std::uint64_t value);

// Writes one JSON value into a caller's text, token by token. The caller
// keeps the structure well-formed: key() only inside objects, one value after
// each key, every begin matched by its end. Nesting deeper than kMaxDepth
// ends the process (a broken invariant). One thread.
class JsonWriter {
 public:
  enum class Layout : std::uint8_t { Compact, Pretty };
  static constexpr std::size_t kMaxDepth = 32;

  JsonWriter(std::string& out, Layout layout) : out_(out), pretty_(layout == Layout::Pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Starts an object member; the next call writes its value. `name` is
  // written as it is: keys are our own identifiers, which need no escaping.
  void key(std::string_view name);

  void string(std::string_view text);
  void number(double value);
  void integer(std::uint64_t value);
  void boolean(bool value);
  void null();

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void new_line(std::size_t depth);

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::size_t depth_ = 0;
  std::array<bool, kMaxDepth> has_items_{};  // per open level: something written
};

}  // namespace quillarden::checker
