// The URL Standard's percent-encode sets and percent-decoding.
#pragma once

#include <string>
#include <string_view>

namespace quillarden::platform::url {

// Each set names the code points that must be written as %XX in one part of
// an address; every set includes the C0 controls and everything above U+007E.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// True when `c` belongs to `set`.
bool in_encode_set(char32_t c, EncodeSet set);

// Appends `c` to out, as its UTF-8 bytes in %XX form (upper-case hex) when it
// belongs to `set`, unchanged otherwise.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// Turns every %XX with two hex digits into its byte; other "%" stay as they are.
std::string percent_decode(std::string_view bytes);

}  // namespace quillarden::platform::url
