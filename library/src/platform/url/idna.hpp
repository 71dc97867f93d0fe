// International domain names to their ASCII form, through ICU's UTS 46.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillarden::platform::url {

// The URL Standard's "domain to ASCII" (not strict): UTS 46 ToASCII with
// non-transitional processing, bidi and joiner checks, no STD3 rules, no
// hyphen or DNS length checks. Returns the lower-case ASCII domain, or none
// when the name is not a valid international domain name (or maps to
// nothing). `domain` is UTF-8. Any thread.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace quillarden::platform::url
