// The raw ICY fallback's view of an answer head, and of its own request:
// pure functions over bytes and parsed addresses, so that tables and the
// fuzzer can drive them without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/header_map.hpp"
#include "quillarden/url.hpp"
#include "stream/http/buffered_reader.hpp"

namespace quillarden::stream {

// Bytes a fallback answer may spend on its status line, and again on all of
// its header lines together (the empty line included).
inline constexpr std::size_t kHeadBudget = 16384;

struct ResponseHead {
  std::uint16_t status = 0;
  platform::http::HeaderMap headers;
};

// The status of an "ICY 200 OK" or "HTTP/1.0 302 Found" line (line ending
// removed): the first word exactly "ICY" or at least five bytes starting
// "HTTP/", then a decimal code 100..999 (a leading "+" allowed); the reason
// is ignored. None for anything else. Pure.
std::optional<std::uint16_t> parse_status_line(std::string_view line);

// Reads a status line and the header lines up to the empty line, within the
// two budgets. Header lines that cannot be used are skipped. Fails with a
// reason (for logs; callers discard it) when the head is cut off, over a
// budget, a read fails, or the status line is not ICY or HTTP. The reader is
// left at the first body byte.
std::expected<ResponseHead, std::string> read_response_head(BufferedReader& reader);

// Where a fallback answer redirects to: statuses 301, 302, 303, 307 and 308
// with a first Location that is visible ASCII and joins to `current`. None
// means the answer is final. Pure.
std::optional<Url> fallback_redirect(const ResponseHead& head, const Url& current);

// The fallback's request for `url`:
// "GET {target} HTTP/1.0\r\nHost: {host}\r\nUser-Agent: {agent}\r\nAccept: */*\r\nIcy-MetaData: 1\r\nConnection: close\r\n\r\n".
// Only the parser's serialised path, query, host and port go in; none when
// the address is not http, has no host, or any part (or the agent) holds a
// byte that must not appear in a request line. Pure.
std::optional<std::string> fallback_request(const Url& url, std::string_view user_agent);

}  // namespace quillarden::stream
