// Bytes from servers as UTF-8 text, whatever they hold.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillarden::stream {

// `bytes` decoded as UTF-8, each maximal ill-formed subpart replaced by one
// U+FFFD (the Unicode standard's recommended practice), so the result is
// always valid UTF-8. Pure.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace quillarden::stream
