/*
 * Converts UTF-8 to code points and back; malformed input does not stop the decoding but becomes
 * U+FFFD.
 */
#include "platform/url/code_points.hpp"

namespace quillarden::platform::url {

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t skip = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, i, skip);
    if (length == 0) {
      out.push_back(U'\uFFFD');
      // On a length of 0, `skip` tells how many bytes to pass over; it must be at least 1 for the
      // loop to end.
      i += skip;
      continue;
    }
    // The sequence is well-formed: the lead byte keeps 7, 5, 4 or 3 value
    // bits, each continuation byte 6.
    constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // For C3 A9 the lead gives 3, and (3 << 6) | 0x29 makes U+00E9.
    char32_t cp = static_cast<unsigned char>(bytes[i]) & kLeadMask[length];
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace quillarden::platform::url
