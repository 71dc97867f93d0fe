// UTF-8 scanning, checking and writing, shared by the library and the checker:
// texts from servers, station lists and the command line may hold any bytes,
// and every text the system hands on must be valid UTF-8.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quillarden {

// The replacement character U+FFFD, encoded.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at text[pos] (1 to 4), or 0
// when the bytes there are ill-formed (overlong forms, surrogates, values
// above U+10FFFF, cut-off sequences). In that case `skip` receives the length
// of the maximal ill-formed subpart (at least 1), which a caller replaces by
// one U+FFFD, as the Unicode standard recommends. Requires pos < text.size().
// Pure.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t& skip);

// True when `bytes` are well-formed UTF-8. Pure.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal ill-formed subpart replaced by one U+FFFD, so the
// result is always valid UTF-8; valid input comes back unchanged. Pure.
std::string utf8_lossy(std::string_view bytes);

// Byte-buffer forms of the two above, for data read from the network.
inline bool is_valid_utf8(std::span<const unsigned char> bytes) {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
inline std::string utf8_lossy(std::span<const unsigned char> bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Appends the UTF-8 form of `c`, which must be a scalar value (at most
// U+10FFFF, no surrogate). Pure.
void append_utf8(std::string& out, char32_t c);

}  // namespace quillarden
