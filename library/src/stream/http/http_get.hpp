// The request of every direct stream: a GET with the ICY metadata header
// through the HTTP client, and, for servers that answer in the ICY dialect
// ("ICY 200 OK", which the client cannot read), the same request again as
// raw HTTP/1.0 over a plain TCP connection. Callers cannot tell the two apart.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "platform/http/client.hpp"
#include "platform/http/header_map.hpp"
#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/error.hpp"
#include "quillarden/url.hpp"
#include "stream/http/body_limit.hpp"
#include "vocabulary/byte_reader.hpp"
#include "stream/icy/icy_headers.hpp"

namespace quillarden::stream {

using platform::http::HttpClient;

// The answer to one GET of a direct stream; owned by the caller. Dropping
// the body closes the connection.
struct HttpResponse {
  HeaderMap headers;  // every header of the final answer
  // The client's body, or the fallback's buffered socket reader (which first
  // serves the body bytes that came with the head). Read errors: TimedOut
  // when the server went silent, Other with the client's or the system's text.
  std::unique_ptr<ByteReader> body;
  std::uint16_t status = 0;  // of the final answer; not necessarily 2xx
};

// GET `url` with "icy-metadata: 1". When the client fails to read the
// answer (a request error that is neither a time-out nor a connection
// failure) and the address is http, the raw fallback repeats the request and
// follows up to 5 redirects itself; if it fails too, the client's error is
// returned, or a time-out when the fallback ran out of its time for the head
// (the client's time limit afresh, capped by `head_deadline`). Blocks the
// caller (the opener or the station's network thread) within the client's
// time-outs and the fallback's socket time-outs, and never beyond
// `head_deadline` (none: no cap) before the head is in. The cancel of
// `token` ends every wait at once, of the request and of later body reads;
// the error is then the client's (no fallback follows).
std::expected<HttpResponse, HttpError> http_get(const HttpClient& client, const Url& url, const CancelHandle& token,
                                                Deadline head_deadline = std::nullopt);

}  // namespace quillarden::stream
