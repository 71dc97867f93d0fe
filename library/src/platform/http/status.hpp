// Standard reason phrases of HTTP status codes, for messages such as
// "HTTP 404 Not Found" (servers' own phrases are not trusted or kept).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillarden::platform::http {

// The registered reason phrase of `code`, or none for a code without one. Pure.
std::optional<std::string_view> reason_phrase(std::uint16_t code);

// "{code} {reason}", with "<unknown status code>" for a code without a
// phrase: "404 Not Found", "599 <unknown status code>". Pure.
std::string status_text(std::uint16_t code);

}  // namespace quillarden::platform::http
