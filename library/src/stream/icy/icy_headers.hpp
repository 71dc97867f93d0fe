// Small readers of a direct stream's response headers, shared by the opener,
// the network thread and the resolver. None of them fails: what cannot be
// read counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/header_map.hpp"
#include "stream/charset/charset.hpp"

namespace quillarden::stream {

using platform::http::HeaderMap;

// What a response's headers say about the station.
struct IcyHeaders {
  std::optional<std::string> station_name;  // icy-name as text, trimmed; absent when empty
  std::optional<std::string> content_type;  // Content-Type as sent, when visible ASCII
  std::optional<std::uint32_t> advertised_kbps;  // icy-br, before any ","
  std::uint64_t metaint = 0;  // icy-metaint; 0: no metadata blocks (also when missing or invalid)
};

// Reads the four fields. The icy-name bytes go through
// decode_metadata_text(charset, ...), which may feed the stream's charset
// detector. Caller: the thread that owns `charset`.
IcyHeaders icy_headers(const HeaderMap& headers, MetadataCharset& charset);

// True for a download of known length rather than a live stream: a valid
// decimal Content-Length and no header name beginning "icy-". Pure.
bool is_finite_download(const HeaderMap& headers);

// True when the content type names an HTML page: after leading white space,
// it begins with "text/html" in any case. Pure.
bool is_html(std::optional<std::string_view> content_type);

// A header value as a decimal number: after trimming ASCII white space an
// optional "+" and one or more digits, fitting 64 bits. Pure.
std::optional<std::uint64_t> parse_decimal(std::string_view value);

}  // namespace quillarden::stream
