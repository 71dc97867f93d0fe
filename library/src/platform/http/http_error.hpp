// Building the HTTP client's errors: libcurl's result codes mapped in one
// place, and the client's own failures (time limits, a cut-off head,
// redirects) worded the same way.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/name_lookup.hpp"
#include "quillarden/error.hpp"
#include "quillarden/url.hpp"

namespace quillarden::platform::http {

// Where in a request a failure arose; it selects the error's kind.
enum class Phase { Build, Request, Redirect, Body };

struct ErrorSite {
  Phase phase;
  const Url* url = nullptr;  // the address of the request (the current hop), when known
  bool connected = false;    // a connection for this request was established
};

// Maps a libcurl result code and the transfer's error buffer (`detail`,
// possibly empty) to the client's error: DNS, TCP and TLS failures and
// time-outs before the connection stood are connect failures; time-outs are
// marked as such; a header line too long for libcurl is a bad answer, not a
// bad request. `socket_errno` is the system's error of the last socket that
// could not be opened (0: none): a process out of descriptors is said to be
// so, never taken for a server that refused. Pure.
HttpError curl_error(CURLcode code, std::string_view detail, const ErrorSite& site, int socket_errno = 0);

// A cause that is not a connect failure.
inline HttpErrorCause make_cause(std::string text, std::optional<IoErrorKind> io_kind = std::nullopt) {
  HttpErrorCause cause;
  cause.text = std::move(text);
  cause.io_kind = io_kind;
  return cause;
}

// The client's own failure at `site`, with one cause.
HttpError client_error(const ErrorSite& site, HttpErrorCause cause, bool timeout = false);

// The most bytes a response head may take, interim (1xx) answers included:
// the client's own bound, as much as libcurl keeps of one header line, since
// libcurl's bound of a whole head is not the same everywhere.
inline constexpr std::size_t kMaxResponseHead = 100 * 1024;

// The error of an answer whose head ran past kMaxResponseHead at `site`: a
// bad answer, in the words of a header line too long for libcurl.
HttpError head_too_large_error(const ErrorSite& site);

// The error of a wait at `site` that the request's cancel token ended.
HttpError cancelled_error(const ErrorSite& site);

// The error of a name lookup that failed for the request at `site`. A lookup
// that found nothing or failed is a connect failure in the words the checker
// takes for a DNS failure; one that did not start or end by the deadline is a
// connect failure and a time-out; a process out of descriptors says so, as
// curl_error does, and is no connect failure. Pure.
HttpError lookup_error(const ErrorSite& site, const LookupError& error);

// The error of a client-side time limit that ran out at `site`: a connect
// failure too when the connection was not yet made.
HttpError time_limit_error(const ErrorSite& site, std::string_view what);

}  // namespace quillarden::platform::http
