/*
 * Walks bytes one UTF-8 sequence at a time with utf8_sequence_length, either to test them or to
 * repair them.
 */
#include "input_text.hpp"

#include <cstddef>

#include "utf8.hpp"

namespace quillarden::checker {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t skip = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i, skip);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t skip = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i, skip);
    if (n == 0) {
      out.append(kReplacementCharacter);
      // A length of 0 means ill-formed, and skip must then be at least 1 or the loop would not
      // advance.
      i += skip;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace quillarden::checker
