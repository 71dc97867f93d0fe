// UTF-8 scanning for the outputs: texts in a report come from servers and may
// hold any bytes, and every output must stay valid UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillarden::checker {

// The replacement character U+FFFD, encoded.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Returns the length of the well-formed UTF-8 sequence at text[pos] (1 to 4),
// or 0 when the bytes there are ill-formed. In that case `skip` receives the
// length of the maximal ill-formed subpart (at least 1), which a caller
// replaces by one U+FFFD, as the Unicode standard recommends. Requires
// pos < text.size().
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t& skip);

}  // namespace quillarden::checker
