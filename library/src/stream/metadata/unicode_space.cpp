/*
 * Strips white space from the ends of a UTF-8 view, one code point at a time. Each trim tries
 * slices of one to four bytes at its end until one decodes whole, and stops at a code point that
 * is not white space or at bytes that do not decode. The results are views into the caller's text,
 * which must outlive them.
 */
#include "stream/metadata/unicode_space.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillarden::stream {

namespace {

struct Decoded {
  char32_t code;
  std::size_t length;
};

// The code point encoded by `bytes` exactly (all of it), if it is one.
std::optional<char32_t> decode_exact(std::string_view bytes) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::size_t n = bytes.size();
  if (n == 0) return std::nullopt;
  std::size_t want = 0;
  char32_t code = 0;
  if (b(0) < 0x80) {
    want = 1;
    code = b(0);
  } else if ((b(0) & 0xE0) == 0xC0) {
    want = 2;
    code = b(0) & 0x1F;
  } else if ((b(0) & 0xF0) == 0xE0) {
    want = 3;
    code = b(0) & 0x0F;
  } else if ((b(0) & 0xF8) == 0xF0) {
    want = 4;
    code = b(0) & 0x07;
  } else {
    return std::nullopt;
  }
  // The slice must be exactly one sequence; a longer or shorter one is refused, which lets the
  // callers find the length by trying.
  if (n != want) return std::nullopt;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (b(i) & 0x3F);
  }
  return code;
}

std::optional<Decoded> first_code_point(std::string_view text) {
  for (std::size_t len = 1; len <= 4 && len <= text.size(); ++len) {
    if (auto c = decode_exact(text.substr(0, len))) return Decoded{*c, len};
  }
  return std::nullopt;
}

// For a text ending in E3 80 80, the slices of one and two bytes start with a continuation byte
// and fail; three bytes give U+3000.
std::optional<Decoded> last_code_point(std::string_view text) {
  for (std::size_t len = 1; len <= 4 && len <= text.size(); ++len) {
    if (auto c = decode_exact(text.substr(text.size() - len))) return Decoded{*c, len};
  }
  return std::nullopt;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
  // Ends on an empty view too, since no slice is tried then.
  while (auto d = first_code_point(text)) {
    if (!is_white_space(d->code)) break;
    text.remove_prefix(d->length);
  }
  return text;
}

std::string_view trim_white_space_end(std::string_view text) {
  while (auto d = last_code_point(text)) {
    if (!is_white_space(d->code)) break;
    text.remove_suffix(d->length);
  }
  return text;
}

}  // namespace quillarden::stream
