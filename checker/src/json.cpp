/*
 * Builds JSON text by appending to a string. The append functions format single values and know
 * nothing of nesting; JsonWriter adds commas, line breaks and brackets, using depth_ and one
 * has_items_ flag per open container. Each member needs key() first and then one value or open().
 * Nesting errors that it detects abort the process.
 */
#include "json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "quillarden/utf8.hpp"

namespace quillarden::checker {
namespace {

// Bytes that need attention in a string: quote, backslash, controls, and the
// start of any non-ASCII sequence (checked for well-formedness).
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[i] = true;
  t['"'] = true;
  t['\\'] = true;
  for (int i = 0x80; i < 0x100; ++i) t[i] = true;
  return t;
}();

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(seq, 6);
}

[[noreturn]] void broken_invariant(const char* what) {
  std::fprintf(stderr, "quillarden-probe: JSON writer: %s\n", what);
  std::abort();
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Bytes that need no change are copied in runs, not one by one. run_start marks the first byte
  // not yet written; well-formed multi-byte sequences stay in the run.
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t skip = 0;
      const std::size_t length = utf8_sequence_length(text, i, skip);
      if (length > 0) {
        i += length;
        continue;
      }
      out.append(text.substr(run_start, i - run_start));
      out += kReplacementCharacter;
      i += skip;
    } else {
      out.append(text.substr(run_start, i - run_start));
      append_escape(out, c);
      ++i;
    }
    run_start = i;
  }
  out.append(text.substr(run_start));
  out += '"';
}

void append_json_number(std::string& out, double value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)NN.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exponent = 0;
  // Begins behind the exponent's sign, because from_chars does not accept a "+"; the sign is
  // applied on the next line.
  std::from_chars(sci.data() + e_at + 2, sci.data() + sci.size(), exponent);
  if (sci[e_at + 1] == '-') exponent = -exponent;

  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // The significant digits without the point.
  char digits[32];
  std::size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  const std::string_view d(digits, n);

  // Very small and very large values keep an exponent: 1.5e-07 is written as 1.5e-7.
  if (exponent < -5 || exponent > 15) {
    out += d[0];
    if (n > 1) {
      out += '.';
      out.append(d.substr(1));
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    append_json_integer(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
  } else if (exponent < 0) {
    out += "0.";
    // For 0.05 the digits are "5" and the exponent is -2, so one zero goes in after the point.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(d);
  } else {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    // 48000 arrives as 4.8e+04: two digits for five places, so three zeros and ".0" follow. 1234.5
    // has five digits for four places and is split by the other branch.
    if (n <= whole) {
      out.append(d);
      out.append(whole - n, '0');
      out += ".0";
    } else {
      out.append(d.substr(0, whole));
      out += '.';
      out.append(d.substr(whole));
    }
  }
}

void append_json_integer(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

void JsonWriter::new_line(std::size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

void JsonWriter::before_value() {
  // key() has already written the comma and the indentation for this value.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;  // the outermost value
  // An array element: separated and indented like an object member.
  if (has_items_[depth_ - 1]) out_ += ',';
  has_items_[depth_ - 1] = true;
  if (pretty_) new_line(depth_);
}

void JsonWriter::open(char bracket) {
  // Must run before depth_ grows, so that the comma and indentation belong to the enclosing
  // container.
  before_value();
  if (depth_ == kMaxDepth) broken_invariant("nesting too deep");
  out_ += bracket;
  has_items_[depth_++] = false;
}

void JsonWriter::close(char bracket) {
  if (depth_ == 0) broken_invariant("close without open");
  --depth_;
  // After the decrement, depth_ indexes the flag of the container being closed. An empty one stays
  // on one line as [] or {}.
  if (pretty_ && has_items_[depth_]) new_line(depth_);
  out_ += bracket;
}

void JsonWriter::key(std::string_view name) {
  if (depth_ == 0) broken_invariant("key outside an object");
  if (has_items_[depth_ - 1]) out_ += ',';
  has_items_[depth_ - 1] = true;
  if (pretty_) new_line(depth_);
  out_ += '"';
  // Written without escaping, so names must not contain quotes, backslashes or control characters.
  out_ += name;
  out_ += pretty_ ? "\": " : "\":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::number(double value) {
  before_value();
  append_json_number(out_, value);
}

void JsonWriter::integer(std::uint64_t value) {
  before_value();
  append_json_integer(out_, value);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

}  // namespace quillarden::checker
