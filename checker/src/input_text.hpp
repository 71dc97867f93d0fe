// UTF-8 checks over outside bytes: the command line, the station list and the
// environment are byte strings the system does not vouch for.
#pragma once

#include <string>
#include <string_view>

namespace quillarden::checker {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF). Pure.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart (the Unicode recommended practice). Pure.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace quillarden::checker
