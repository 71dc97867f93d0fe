/*
 * Turns raw title and artist text into the single bounded line a record carries. make_now_playing
 * runs each present text through flatten_text and then bound_text, and makes an empty result
 * absent. decode_entities is a separate step that make_now_playing does not take, so character
 * references must be decoded before the text gets there. Malformed bytes are stepped over one at a
 * time and copied unchanged.
 */
#include "stream/metadata/metadata_text.hpp"

#include <cstdint>

#include "quillarden/utf8.hpp"
#include "stream/metadata/unicode_space.hpp"

namespace quillarden::stream {

namespace {

struct CodePoint {
  char32_t value;      // U+FFFD stand-in for a byte that is not UTF-8
  std::size_t length;  // bytes taken
};

// The code point at `at`; a malformed byte counts as one byte of its own,
// which is no line break.
CodePoint code_point_at(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<std::uint8_t>(text[at]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text counts as a single bad byte, which also keeps the
  // loop below from reading past the end.
  if (text.size() - at < length) return {0xFFFD, 1};
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<std::uint8_t>(text[at + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length};
}

bool is_line_break(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

int digit_value(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character of a numeric reference's name ("#65", "#x42"), when it is
// well formed and printable.
std::optional<char32_t> numeric_reference(std::string_view name) {
  unsigned base = 10;
  std::string_view digits = name.substr(1);
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    value = value * base + static_cast<unsigned>(d);
    // Tested after each digit, so the value is below 2^32 before every multiplication and cannot
    // wrap in 64 bits.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  // Control characters are refused, so "&#10;" stays as written and cannot bring in a line feed.
  if (value < 0x20 || (value >= 0x7F && value <= 0x9F)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Names match in lower case only. "nbsp" gives a plain space, while the numeric "&#160;" gives
// U+00A0 itself.
std::optional<std::string_view> named_reference(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name == "nbsp") return " ";
  return std::nullopt;
}

bool is_continuation_byte(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

std::optional<std::string> flattened_or_absent(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  // Flattened first, so the limit counts only bytes that would be kept, not dropped line breaks
  // and padding.
  std::string flat = bound_text(flatten_text(*text));
  if (flat.empty()) return std::nullopt;
  return flat;
}

}  // namespace

std::string flatten_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t piece_start = 0;
  // Closes the piece that ends at `end`. The space goes in only between two non-empty pieces: "A",
  // CR, LF, " B " gives the pieces "A", "" and "B", and so "A B".
  auto take_piece = [&](std::size_t end) {
    const std::string_view piece = trim_white_space(text.substr(piece_start, end - piece_start));
    if (piece.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  };
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint cp = code_point_at(text, at);
    if (is_line_break(cp.value)) {
      take_piece(at);
      piece_start = at + cp.length;
    }
    at += cp.length;
  }
  // The last piece has no line break after it to close it.
  take_piece(text.size());
  return out;
}

std::string decode_entities(std::string_view text) {
  constexpr std::size_t kReach = 15;  // bytes after "&" in which ";" must lie
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    // The 15 bytes include the ";", so a name has at most 14.
    const std::string_view window = text.substr(amp + 1, kReach);
    const std::size_t semi = window.find(';');
    if (semi != std::string_view::npos) {
      const std::string_view name = window.substr(0, semi);
      if (!name.empty() && name[0] == '#') {
        if (const auto c = numeric_reference(name)) {
          append_utf8(out, *c);
          // Continues after the ";", so the output is not decoded twice: "&amp;lt;" becomes "&lt;"
          // and not "<".
          at = amp + 1 + semi + 1;
          continue;
        }
      } else if (const auto replacement = named_reference(name)) {
        out.append(*replacement);
        at = amp + 1 + semi + 1;
        continue;
      }
    }
    // Only the "&" is copied, and the search goes on right behind it, so a reference inside the
    // rejected window is still found: "&x&lt;" becomes "&x<".
    out.push_back('&');
    at = amp + 1;
  }
  return out;
}

std::string bound_text(std::string text) {
  if (text.size() <= kNowPlayingTextLimit) return text;
  // A sequence is at most 4 bytes: at most 3 continuation bytes to step back
  // over to reach the lead byte of the one the limit cuts.
  std::size_t cut = kNowPlayingTextLimit;
  while (cut > kNowPlayingTextLimit - 3 && is_continuation_byte(text[cut])) --cut;
  // text[cut] is the first byte dropped. If a 3-byte sequence starts at 4095, text[4096] is a
  // continuation byte, cut steps back to 4095, and the sequence goes as a whole.
  text.resize(trim_white_space_end(std::string_view(text).substr(0, cut)).size());
  return text;
}

NowPlaying make_now_playing(std::optional<std::string> title, std::optional<std::string> artist,
                            MetadataSource source) {
  return NowPlaying{flattened_or_absent(std::move(title)), flattened_or_absent(std::move(artist)), source};
}

}  // namespace quillarden::stream
