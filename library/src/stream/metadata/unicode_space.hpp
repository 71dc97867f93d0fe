// Trimming by the Unicode White_Space property, over UTF-8 text.
#pragma once

#include <string_view>

namespace quillarden::stream {

// True for the code points with the White_Space property.
bool is_white_space(char32_t c);

// The text without leading / trailing / both white space. Bytes that are not
// valid UTF-8 at an end are kept (they are not white space). Pure.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
inline std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

}  // namespace quillarden::stream
