#include "stream/utf8.hpp"

#include <string_view>

namespace quillarden::stream {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at bytes[0], or 0 with `bad` set to
// the length of the ill-formed subpart to replace.
std::size_t sequence_length(std::span<const std::uint8_t> bytes, std::size_t& bad) {
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    const bool in_range = i < bytes.size() && bytes[i] >= (i == 1 ? low : 0x80) && bytes[i] <= (i == 1 ? high : 0xBF);
    if (!in_range) {
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, bad);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data()), n);
      bytes = bytes.subspan(n);
    } else {
      out += kReplacement;
      bytes = bytes.subspan(bad);
    }
  }
  return out;
}

}  // namespace quillarden::stream
