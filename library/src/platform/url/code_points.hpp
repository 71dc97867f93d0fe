// UTF-8 to code points and back, for the URL parser, which works on code
// points as the standard describes it.
#pragma once

#include <string>
#include <string_view>

namespace quillarden::platform::url {

// Decodes UTF-8; each invalid sequence becomes one U+FFFD. Never fails.
std::u32string decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of one code point to out.
void append_utf8(std::string& out, char32_t c);

// The UTF-8 form of code points.
std::string encode_utf8(std::u32string_view text);

}  // namespace quillarden::platform::url
