/*
 * Validates, repairs and encodes UTF-8. One strict step judges the sequence at a position, and
 * both the validity check and the lossy copy loop over it, so the two agree on what is malformed.
 * The step returns the sequence length, or 0 with the number of bytes to pass over in skip.
 * Encoding a code point is separate and uses none of this.
 */
#include "quillarden/utf8.hpp"

namespace quillarden {

// pos must be below text.size(), since the lead byte is read before any bounds check. skip is
// written only when the result is 0 and is then at least 1, so a loop that advances by it always
// ends.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t& skip) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;

  // The lead byte fixes the length and the range of the second byte (which
  // excludes overlong forms, surrogates and code points above U+10FFFF);
  // every later byte is 80..BF.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    skip = 1;
    return 0;
  }

  for (std::size_t i = 1; i < length; ++i) {
    const bool fits = pos + i < text.size() && byte(pos + i) >= low && byte(pos + i) <= high;
    if (!fits) {
      // The i bytes before the misfit are dropped as one unit, and the misfit itself is examined
      // again as a possible lead: E2 82 41 gives skip 2, and 41 survives as "A".
      skip = i;
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t skip = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i, skip);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t skip = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i, skip);
    if (n == 0) {
      out.append(kReplacementCharacter);
      i += skip;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace quillarden
