// UTF-8 to code points and back, for the URL parser, which works on code
// points as the standard describes it.
#pragma once

#include <string>
#include <string_view>

#include "quillarden/utf8.hpp"

namespace quillarden::platform::url {

// Decodes UTF-8; each maximal ill-formed subpart becomes one U+FFFD. Never
// fails.
std::u32string decode_utf8(std::string_view bytes);

// The UTF-8 form of code points.
std::string encode_utf8(std::u32string_view text);

}  // namespace quillarden::platform::url
