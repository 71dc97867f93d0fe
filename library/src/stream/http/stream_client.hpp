// The HTTP client of a direct stream's requests: the opener's first one and
// every reconnect of its network thread.
#pragma once

#include <expected>

#include "platform/http/client.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/error.hpp"

namespace quillarden::stream {

// A client with the process-wide user agent, `connect_timeout` for making a
// connection (at least 1 ms) and 30 s for the answer's head and for each
// wait for body bytes. Fails with the client's builder error. Any thread.
std::expected<platform::http::HttpClient, HttpError> make_stream_client(Clock::duration connect_timeout);

}  // namespace quillarden::stream
